#include "platform/posix/dir_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"
#include "platform/posix/dos_path.h"
#include "platform/text.h"
#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"

namespace {

std::string Numbered(const char* format, int i) {
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

std::string Folded(const std::string& name) {
  std::string f;
  for (char c : name) f += FoldCase(c);
  return f;
}

// Thousands of names, with second spellings, most removed and some added
// again (removed slots reused, the table grown): the listing answers as a
// plain set of the same names would.
TEST(DirListingTest, ManyNamesAddedAndRemovedAnswerAsASetWould) {
  DirListing listing;
  std::map<std::string, std::set<std::string>> model;  // by folded name
  const auto add = [&](const std::string& name) {
    ASSERT_TRUE(ListName(listing, name));
    model[Folded(name)].insert(name);
  };
  const auto remove = [&](const std::string& name) {
    UnlistName(listing, name);
    model[Folded(name)].erase(name);
  };
  constexpr int kNames = 3000;
  for (int i = 0; i < kNames; ++i) add(Numbered("NAME%04d.DAT", i));
  for (int i = 0; i < kNames; i += 2) add(Numbered("name%04d.dat", i));
  for (int i = 0; i < kNames; ++i) {
    if (i % 6 != 0) remove(Numbered("NAME%04d.DAT", i));
  }
  for (int i = 1; i < kNames; i += 10) add(Numbered("NAME%04d.DAT", i));
  add("NAME0000.DAT");  // there already: no second entry
  remove("NAME9999.DAT");  // never there
  for (int i = 0; i < kNames; ++i) {
    const std::string asked = Numbered("Name%04d.Dat", i);
    const std::set<std::string>& spellings = model[Folded(asked)];  // in byte order
    std::string spelled = "<untouched>";
    ASSERT_EQ(ListedSpellings(listing, asked, &spelled), spellings.size()) << asked;
    if (!spellings.empty()) {
      ASSERT_EQ(spelled, *spellings.begin()) << asked;
    }
    EXPECT_FALSE(Listed(listing, asked));
    const std::string upper = Numbered("NAME%04d.DAT", i);
    EXPECT_EQ(Listed(listing, upper), spellings.count(upper) == 1) << i;
  }
}

// The pinned user-file directory, listed once at its first lookup.
class PinnedListingTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mkdir("Users", 0777);
    Touch("USER1.BBS");
    Touch("USER4.BBS");
    Touch("USER5.BBS");
    PinDosDirectory("USERS\\");
    EXPECT_EQ(Spellings("USER1.BBS"), 1);  // the listing is read here
  }
  void TearDown() override {
    DosCloseAllForTest();
    ForgetPinnedDirectoriesForTest();
    PlatformTest::TearDown();
  }
  void Touch(const std::string& name) { std::ofstream(dir.file("Users/" + name)) << "x"; }
  void Remove(const std::string& name) { ASSERT_EQ(std::remove(dir.file("Users/" + name).c_str()), 0) << name; }
  static int Spellings(const std::string& name) { return DosSpellings("USERS\\" + name); }
  ScratchDir dir;
};

TEST_F(PinnedListingTest, TheRunsOwnCreatesAndDeletesKeepItCurrent) {
  int16_t h = -1;
  ASSERT_EQ(DosCreateNew("USERS\\USER2.BBS", &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Spellings("user2.bbs"), 1);
  // Found in any spelling: the exclusive create refuses it, the other
  // empties it.
  EXPECT_EQ(DosCreateNew("USERS\\User2.Bbs", &h), kDosFileExists);
  ASSERT_EQ(DosCreate("USERS\\user2.bbs", &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Spellings("User2.Bbs"), 1);
  ASSERT_EQ(DosDelete("USERS\\user2.bbs"), kDosOk);
  EXPECT_EQ(Spellings("USER2.BBS"), 0);
  ASSERT_EQ(DosDelete("USERS\\USER1.BBS"), kDosOk);
  EXPECT_EQ(Spellings("USER1.BBS"), 0);
}

// Another program's second spelling made during the run goes unseen by the
// lookups, and the exclusive create still never writes over it.
TEST_F(PinnedListingTest, ASpellingMadeByAnotherProgramGoesUnseenAndIsNeverWrittenOver) {
  Touch("user3.bbs");
  EXPECT_EQ(Spellings("USER3.BBS"), 0);
  int16_t h = -1;
  ASSERT_EQ(DosCreateNew("USERS\\USER3.BBS", &h), kDosOk);
  ASSERT_EQ(DosClose(h), kDosOk);
  std::ifstream other(dir.file("Users/user3.bbs"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "x");
  // Pinned again, as by the next run: both spellings are seen.
  PinDosDirectory("USERS\\");
  EXPECT_EQ(Spellings("USER3.BBS"), 2);
}

// What the listing did not foresee sends the name back to the disk: the
// next lookup reads the directory again, and sees what another program
// changed meanwhile.
TEST_F(PinnedListingTest, ASurpriseSendsTheNameBackToTheDisk) {
  struct Case {
    const char* what;
    const char* gone;  // removed behind the listing's back
    const char* made;  // made behind its back
    enum { Open, CreateNew, Delete } act;
    const char* actOn;
    int code;            // what the act gives
    const char* asked;   // then looked up in another spelling
    const char* found;   // what the directory holds under it
  };
  const Case cases[] = {
      // The open itself then finds the other spelling.
      {"an open that finds no file", "USER4.BBS", "user4.bbs", Case::Open, "USER4.BBS", kDosOk, "User4.Bbs",
       "Users/user4.bbs"},
      {"a create that finds one", nullptr, "USER6.BBS", Case::CreateNew, "USER6.BBS", kDosFileExists, "user6.bbs",
       "Users/USER6.BBS"},
      {"a delete that fails", "USER5.BBS", "user5.bbs", Case::Delete, "USER5.BBS", kDosFileNotFound, "User5.Bbs",
       "Users/user5.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.gone) Remove(c.gone);
    if (c.made) Touch(c.made);
    int16_t h = -1;
    int code = 0;
    switch (c.act) {
      case Case::Open:
        code = DosOpen(std::string("USERS\\") + c.actOn, kDosRead, &h);
        break;
      case Case::CreateNew:
        code = DosCreateNew(std::string("USERS\\") + c.actOn, &h);
        break;
      case Case::Delete:
        code = DosDelete(std::string("USERS\\") + c.actOn);
        break;
    }
    EXPECT_EQ(code, c.code);
    if (code == kDosOk && c.act != Case::Delete) {
      EXPECT_EQ(DosClose(h), kDosOk);
    }
    std::string host;
    EXPECT_EQ(MapDosPath(std::string("USERS\\") + c.asked, &host), kDosOk);
    EXPECT_EQ(host, c.found);
  }
  // With nothing unforeseen the listing stands: a name made meanwhile by
  // another program stays unseen.
  Touch("user1.bbs");
  EXPECT_EQ(Spellings("USER1.BBS"), 1);
}

// A name an open finds goes into the listing. The trailer pass's search
// reads the directory afresh, whatever the listing holds, and a lookup
// after it reads the directory again.
TEST_F(PinnedListingTest, TheTrailerPassSearchReadsTheDirectoryAfresh) {
  Touch("User9.BBS");
  EXPECT_EQ(Spellings("USER9.BBS"), 0);  // made behind the listing's back
  int16_t h = -1;
  ASSERT_EQ(DosOpen("USERS\\User9.BBS", kDosReadWrite, &h), kDosOk);
  EXPECT_EQ(DosClose(h), kDosOk);
  EXPECT_EQ(Spellings("USER9.BBS"), 1);
  Touch("user8.bbs");
  Remove("USER5.BBS");
  DirSearch search;
  DirEntry entry;
  std::set<std::string> found;
  for (int rc = FindFirst("USERS\\USER*.BBS", 0, &search, &entry); rc == kDosOk; rc = FindNext(&search, &entry)) {
    found.insert(entry.Name);
  }
  EXPECT_EQ(found, (std::set<std::string>{"USER1.BBS", "USER4.BBS", "User9.BBS", "user8.bbs"}));
  EXPECT_EQ(Spellings("USER8.BBS"), 1);
  EXPECT_EQ(Spellings("USER5.BBS"), 0);
}

}  // namespace

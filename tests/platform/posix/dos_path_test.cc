#include "platform/posix/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"

namespace {

class DosPathTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mkdir("Data", 0777);
    mkdir("DATA", 0777);
    mkdir("Users", 0777);
    mkdir("Users/Sub", 0777);
    std::ofstream(dir.file("Users/Sub/AllUsers.DAT")) << "x";
    std::ofstream(dir.file("plain.txt")) << "x";
  }
  std::string Map(const std::string& dosName, int expectCode = kDosOk) {
    std::string host = "<untouched>";
    EXPECT_EQ(MapDosPath(dosName, &host), expectCode) << dosName;
    return host;
  }
  ScratchDir dir;
};

TEST_F(DosPathTest, ExactSpellingWinsOverCaseBlindMatch) {
  EXPECT_EQ(Map("Data"), "Data");
  EXPECT_EQ(Map("DATA"), "DATA");
  // Neither spelled so: the case-blind candidates give the first in byte order.
  EXPECT_EQ(Map("data"), "DATA");
}

TEST_F(DosPathTest, ComponentsFoundCaseBlindWithBothSeparators) {
  EXPECT_EQ(Map("USERS\\sub/allusers.dat"), "Users/Sub/AllUsers.DAT");
  EXPECT_EQ(Map("users/SUB\\ALLUSERS.DAT"), "Users/Sub/AllUsers.DAT");
  EXPECT_EQ(Map("users\\\\sub\\allusers.dat"), "Users/Sub/AllUsers.DAT");
}

TEST_F(DosPathTest, NewFileKeepsTheGivenSpelling) {
  EXPECT_EQ(Map("users\\sub\\USER12.BBS"), "Users/Sub/USER12.BBS");
  EXPECT_EQ(Map("NewName.Txt"), "NewName.Txt");
}

TEST_F(DosPathTest, LeadingSeparatorIsTheRoot) {
  const std::string root = Map("\\");
  EXPECT_EQ(root, "/");
  // The scratch directory reached from the root, in upper case.
  std::string upper;
  for (char c : dir.path()) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  EXPECT_EQ(Map(upper + "\\PLAIN.TXT"), dir.path() + "/plain.txt");
}

TEST_F(DosPathTest, DotComponentsKeepTheirMeaning) {
  EXPECT_EQ(Map(".\\users\\..\\plain.txt"), "./Users/../plain.txt");
  struct stat st;
  EXPECT_EQ(stat(Map("users\\sub\\..\\..\\PLAIN.TXT").c_str(), &st), 0);
}

TEST_F(DosPathTest, RefusedNamesGivePathNotFound) {
  const char* cases[] = {
      "",                        // empty
      "C:\\DATA\\X.DAT",         // drive prefix
      "c:x.dat",                 // drive prefix without a separator
      "Missing\\x.dat",          // missing directory
      "Users\\Missing\\x.dat",   // missing directory further down
      "plain.txt\\x.dat",        // a file used as a directory
      "Missing\\",               // a trailing separator names a directory
  };
  for (const char* c : cases) EXPECT_EQ(Map(c, kDosPathNotFound), "<untouched>") << c;
}

TEST_F(DosPathTest, APinnedDirectoryIsFoundOnceAndItsFilesInIt) {
  PinDosDirectory("users\\SUB\\");
  PinDosDirectory("NOWHERE\\");  // not found: nothing is pinned
  // The directory is not looked up again: renamed after it was pinned, its
  // files are still looked for under the name found then.
  ASSERT_EQ(std::rename(dir.file("Users").c_str(), dir.file("Moved").c_str()), 0);
  EXPECT_EQ(Map("users\\SUB\\new.dat"), "Users/Sub/new.dat");
  EXPECT_EQ(Map("users\\sub\\new.dat", kDosPathNotFound), "<untouched>");  // other characters
  EXPECT_EQ(Map("NOWHERE\\x.dat", kDosPathNotFound), "<untouched>");
  ASSERT_EQ(std::rename(dir.file("Moved").c_str(), dir.file("Users").c_str()), 0);
  // Inside it a name is still found whatever its case, the exact one first.
  EXPECT_EQ(Map("users\\SUB\\allusers.dat"), "Users/Sub/AllUsers.DAT");
  EXPECT_EQ(Map("users\\SUB\\AllUsers.DAT"), "Users/Sub/AllUsers.DAT");
  EXPECT_EQ(DosSpellings("users\\SUB\\ALLUSERS.DAT"), 1);
  EXPECT_EQ(DosSpellings("users\\SUB\\NONE.DAT"), 0);
  // A deeper name, or the directory itself, is mapped as always.
  mkdir("Users/Sub/Deep", 0777);
  EXPECT_EQ(Map("users\\SUB\\deep\\x.dat"), "Users/Sub/Deep/x.dat");
  ForgetPinnedDirectoriesForTest();
}

// What a name stands for is told of the file the mapping finds, whichever
// spelling that is, in a pinned directory (its listing) as in any other.
TEST_F(DosPathTest, AQueryTellsOfTheFileTheMappingFinds) {
  std::ofstream(dir.file("Users/Sub/only.bbs")) << "xy";
  std::ofstream(dir.file("Users/Sub/note.TXT")) << "x";
  std::ofstream(dir.file("Users/Sub/NOTE.txt")) << "x";
  ASSERT_EQ(symlink("nowhere", dir.file("Users/Sub/gone.lnk").c_str()), 0);
  struct Case {
    const char* name;
    int code;
    const char* host;
    bool exists, link;
  };
  const Case cases[] = {
      {"users\\sub\\allusers.dat", kDosOk, "Users/Sub/AllUsers.DAT", true, false},
      {"users\\sub\\ONLY.BBS", kDosOk, "Users/Sub/only.bbs", true, false},
      {"users\\sub\\note.TXT", kDosOk, "Users/Sub/note.TXT", true, false},
      {"users\\sub\\Note.Txt", kDosOk, "Users/Sub/NOTE.txt", true, false},  // the first in byte order
      {"users\\sub\\GONE.LNK", kDosOk, "Users/Sub/gone.lnk", false, true},
      {"users\\sub\\NEW.BBS", kDosOk, "Users/Sub/NEW.BBS", false, false},
      {"users\\sub\\", kDosOk, "Users/Sub", true, false},
      {"nowhere\\x.bbs", kDosPathNotFound, "", false, false},
  };
  for (const char* pinned : {"", "users\\sub\\"}) {
    if (*pinned != '\0') PinDosDirectory(pinned);
    for (const Case& c : cases) {
      DosNameInfo info;
      ASSERT_EQ(DosQueryName(c.name, &info), c.code) << c.name << " pinned " << pinned;
      if (c.code != kDosOk) continue;
      EXPECT_EQ(info.HostPath, c.host) << c.name << " pinned " << pinned;
      EXPECT_EQ(info.HostPath, Map(c.name)) << c.name << " pinned " << pinned;
      EXPECT_EQ(info.Exists, c.exists) << c.name << " pinned " << pinned;
      EXPECT_EQ(info.Link, c.link) << c.name << " pinned " << pinned;
    }
  }
  DosNameInfo only;
  ASSERT_EQ(DosQueryName("users\\sub\\ONLY.BBS", &only), kDosOk);
  EXPECT_EQ(only.Size, 2);
  ForgetPinnedDirectoriesForTest();
}

// Pinned anew, as at the start of the next run, a directory is found and
// listed afresh: a descriptor number given back and taken again, or a
// spelling another program made since, is not taken for what was there.
TEST_F(DosPathTest, ADirectoryPinnedAnewIsListedAfresh) {
  PinDosDirectory("Users\\Sub\\");
  EXPECT_EQ(DosSpellings("Users\\Sub\\ALLUSERS.DAT"), 1);
  std::ofstream(dir.file("Users/Sub/allusers.dat")) << "x";
  PinDosDirectory("Users\\Sub\\");
  EXPECT_EQ(DosSpellings("Users\\Sub\\ALLUSERS.DAT"), 2);
  ForgetPinnedDirectoriesForTest();
  PinDosDirectory("Data\\");  // its descriptor takes the number just given back
  EXPECT_EQ(DosSpellings("Data\\ALLUSERS.DAT"), 0);
  ForgetPinnedDirectoriesForTest();
}

// Outside a pinned directory names that appear, vanish or change case
// between two lookups are seen at once: each lookup reads the directory.
TEST_F(DosPathTest, ChangesBetweenLookupsAreSeen) {
  EXPECT_EQ(Map("users\\sub\\notice.txt"), "Users/Sub/notice.txt");
  std::ofstream(dir.file("Users/Sub/NOTICE.TXT")) << "x";
  EXPECT_EQ(Map("users\\sub\\notice.txt"), "Users/Sub/NOTICE.TXT");
  ASSERT_EQ(std::rename(dir.file("Users/Sub/NOTICE.TXT").c_str(),
                        dir.file("Users/Sub/Notice.Txt").c_str()), 0);
  EXPECT_EQ(Map("users\\sub\\notice.txt"), "Users/Sub/Notice.Txt");
  std::ofstream(dir.file("Users/Sub/NOTICE.txt")) << "x";  // sorts before "Notice.Txt"
  EXPECT_EQ(Map("users\\sub\\notice.txt"), "Users/Sub/NOTICE.txt");
  ASSERT_EQ(std::remove(dir.file("Users/Sub/NOTICE.txt").c_str()), 0);
  ASSERT_EQ(std::remove(dir.file("Users/Sub/Notice.Txt").c_str()), 0);
  EXPECT_EQ(Map("users\\sub\\notice.txt"), "Users/Sub/notice.txt");
  // The directory itself replaced by another of the same name.
  ASSERT_EQ(std::rename(dir.file("Users").c_str(), dir.file("Old").c_str()), 0);
  mkdir("USERS", 0777);
  mkdir("USERS/sub", 0777);
  std::ofstream(dir.file("USERS/sub/allusers.dat")) << "x";
  EXPECT_EQ(Map("users\\SUB\\AllUsers.dat"), "USERS/sub/allusers.dat");
}

}  // namespace

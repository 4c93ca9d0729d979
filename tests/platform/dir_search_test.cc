#include "platform/dir_search.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/search_names.h"
#include "tests/support/test_env.h"

namespace {

class DirSearchTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    std::filesystem::create_directory(dir.file("Files"));
    for (const char* name : {"user5.bbs", "USERLIST.BBS", "User12.Bbs", "USER.TXT", "XUSER1.BBS",
                             "user", "USER.BBS.OLD", "a.b.bbs"}) {
      Touch(std::string("Files/") + name);
    }
  }
  void Touch(const std::string& rel) { std::ofstream(dir.file(rel)) << "12345"; }
  // A hidden file: on POSIX its name starts with a dot, on Windows it also
  // has the attribute.
  void TouchHidden(const std::string& rel) {
    Touch(rel);
#ifdef _WIN32
    SetFileAttributesA(dir.file(rel).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
#endif
  }

  // Every name a search returns, in its order; the code of FindFirst in *code.
  std::vector<std::string> Names(const std::string& pattern, uint8_t mask, int* code = nullptr,
                                 bool withDetails = true) {
    return SearchNames(pattern, mask, code, withDetails);
  }
  using V = std::vector<std::string>;
  ScratchDir dir;
};

TEST_F(DirSearchTest, WildcardsMatchCaseBlindInSortedOrder) {
  struct Case {
    const char* pattern;
    V names;
  } cases[] = {
      {"files\\User*.BBS", {"USERLIST.BBS", "User12.Bbs", "user5.bbs"}},
      {"FILES/user?.bbs", {"user5.bbs"}},      // "?" is exactly one character
      {"Files\\user??.bbs", {"User12.Bbs"}},
      {"Files\\USER*", {"user"}},              // no dot: only an empty extension
      {"Files\\*.OLD", {"USER.BBS.OLD"}},      // split at the last dot
      {"Files\\A.B.*", {"a.b.bbs"}},
      {"Files\\U*X.BBS", {"USERLIST.BBS", "User12.Bbs", "user5.bbs"}},  // "*" takes the rest
      {"Files\\*.*", {"USER.BBS.OLD", "USER.TXT", "USERLIST.BBS", "User12.Bbs", "XUSER1.BBS",
                      "a.b.bbs", "user", "user5.bbs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.pattern, 0), c.names) << c.pattern;
}

TEST_F(DirSearchTest, AttributesAndTheMask) {
  std::filesystem::create_directory(dir.file("Files/UserDir.BBS"));
  TouchHidden("Files/.User9.BBS");
  SetReadOnly(dir.file("Files/user5.bbs"), true);
  // Normal and read-only files always; directories and hidden names only on request.
  EXPECT_EQ(Names("Files\\User*.BBS", 0), (V{"USERLIST.BBS", "User12.Bbs", "user5.bbs"}));
  EXPECT_EQ(Names("Files\\User*.BBS", kAttrDirectory),
            (V{"USERLIST.BBS", "User12.Bbs", "UserDir.BBS", "user5.bbs"}));
  EXPECT_EQ(Names("Files\\.User*.BBS", 0), V{});
  EXPECT_EQ(Names("Files\\.User*.BBS", kAttrHidden), V{".User9.BBS"});

  DirSearch s;
  DirEntry e;
  ASSERT_EQ(FindFirst("Files\\User*.BBS", 0x3F, &s, &e), kDosOk);
  std::vector<std::pair<std::string, int>> got;
  do got.emplace_back(e.Name, e.Attr); while (FindNext(&s, &e) == kDosOk);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"USERLIST.BBS", kAttrArchive},
                     {"User12.Bbs", kAttrArchive},
                     {"UserDir.BBS", kAttrDirectory},
                     {"user5.bbs", kAttrArchive | kAttrReadOnly},
                 }));
  ASSERT_EQ(FindFirst("Files\\USERLIST.BBS", 0, &s, &e), kDosOk);
  EXPECT_EQ(e.Size, 5);
}

TEST_F(DirSearchTest, WithoutDetailsTheSameEntriesAreFound) {
  std::filesystem::create_directory(dir.file("Files/UserDir.BBS"));
  TouchHidden("Files/.User9.BBS");
  for (uint8_t mask : {uint8_t{0}, kAttrDirectory, uint8_t{0x3F}}) {
    EXPECT_EQ(Names("Files\\*User*.BBS", mask, nullptr, false), Names("Files\\*User*.BBS", mask))
        << int{mask};
  }
  DirSearch s;
  DirEntry e;
  ASSERT_EQ(FindFirst("Files\\USERLIST.BBS", 0x3F, &s, &e, false), kDosOk);
  EXPECT_EQ(e.Name, "USERLIST.BBS");
#ifndef _WIN32
  // Nothing was asked of the entry itself (Windows lists the attributes
  // with the names anyway).
  EXPECT_EQ(e.Attr, 0);
  EXPECT_EQ(e.Size, 0);
#endif
}

TEST_F(DirSearchTest, DotEntriesAreNeverReturned) {
  EXPECT_EQ(Names("Files\\*", 0x3F), V{"user"});
  // The scratch directory holds only the directory "Files".
  EXPECT_EQ(Names("*", 0x3F), V{"Files"});
  EXPECT_EQ(Names("*.*", 0x3F), V{"Files"});
  EXPECT_EQ(Names("*", 0), V{});
}

TEST_F(DirSearchTest, NothingFoundAndMissingDirectories) {
  int code = -1;
  EXPECT_EQ(Names("Files\\*.ZIP", 0x3F, &code), V{});
  EXPECT_EQ(code, kDosNoMoreFiles);
  EXPECT_EQ(Names("Nowhere\\*.*", 0x3F, &code), V{});
  EXPECT_EQ(code, kDosPathNotFound);
  // A drive prefix on POSIX; on Windows a directory drive C does not have.
  EXPECT_EQ(Names("C:\\Files\\*.*", 0x3F, &code), V{});
  EXPECT_EQ(code, kDosPathNotFound);
  EXPECT_EQ(Names("Files\\user\\*.*", 0x3F, &code), V{});  // a file, not a directory
  EXPECT_EQ(code, kDosPathNotFound);
}

TEST_F(DirSearchTest, TheListIsTakenAtTheFirstCall) {
  DirSearch s;
  DirEntry e;
  ASSERT_EQ(FindFirst("Files\\User*.BBS", 0, &s, &e), kDosOk);
  EXPECT_EQ(e.Name, "USERLIST.BBS");
  Touch("Files/USER7.BBS");  // appears after the search began
  ASSERT_EQ(FindNext(&s, &e), kDosOk);
  EXPECT_EQ(e.Name, "User12.Bbs");
  ASSERT_EQ(FindNext(&s, &e), kDosOk);
  EXPECT_EQ(e.Name, "user5.bbs");
  EXPECT_EQ(FindNext(&s, &e), kDosNoMoreFiles);
  EXPECT_EQ(FindNext(&s, &e), kDosNoMoreFiles);
}

}  // namespace

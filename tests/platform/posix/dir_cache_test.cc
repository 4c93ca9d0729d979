/*
 * Tests when the directory cache takes an inotify watch, and that lookups stay right with and
 * without one. The tests change files directly, ask for them by DOS name through Map or
 * DosSpellings, and count the watches the process holds. An unpinned directory is watched from its
 * third lookup and a pinned one from its first; after DosStopWatchingDirectories no new watch is
 * taken.
 */
#include "platform/posix/dir_cache.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/dos_file.h"
#include "platform/posix/dos_path.h"
#include "tests/seam/controls.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"

namespace {

// The directory watches this process holds, as the kernel lists them.
int WatchesHeld() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  // -1 matches no expected count, so an unreadable /proc fails the test instead of passing for "no
  // watches".
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d)) {
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    std::string line;
    while (std::getline(info, line)) {
      // One inotify descriptor can hold many watches, each with its own line in fdinfo, so lines
      // are counted and not descriptors.
      if (line.rfind("inotify wd:", 0) == 0) ++n;
    }
  }
  closedir(d);
  return n;
}

std::string Numbered(const char* format, int i) {
  // The longest names made here, such as "USERS\Name0000.Dat", have 18 characters; snprintf would
  // cut off anything beyond 31.
  char name[32];
  std::snprintf(name, sizeof name, format, i);
  return name;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

class DirCacheTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    DirCacheSetEnabledForTest(true);  // a fresh cache, watching
    mkdir("Users", 0777);
    mkdir("ONCE", 0777);
    Touch("ONCE/Letter.Msg");
  }
  void TearDown() override {
    // Pins and a stopped cache belong to the process, not the fixture, and would carry over into
    // the next test.
    ForgetPinnedDirectoriesForTest();
    DirCacheSetEnabledForTest(true);
    PlatformTest::TearDown();
  }
  std::string Map(const std::string& dosName) {
    std::string host = "<untouched>";
    EXPECT_EQ(MapDosPath(dosName, &host), 0) << dosName;
    return host;
  }
  ScratchDir dir;
};

TEST_F(DirCacheTest, ANameLookedForOnceOrTwiceCostsNoWatch) {
  EXPECT_EQ(Map("ONCE\\LETTER.MSG"), "ONCE/Letter.Msg");
  EXPECT_EQ(WatchesHeld(), 0);
  Touch("ONCE/LETTER.MSG");
  EXPECT_EQ(Map("ONCE\\Letter.msg"), "ONCE/LETTER.MSG");
  EXPECT_EQ(WatchesHeld(), 0);
  // Looked in a third time: worth keeping from now on.
  EXPECT_EQ(Map("ONCE\\letter.MSG"), "ONCE/LETTER.MSG");
  EXPECT_EQ(WatchesHeld(), 1);
}

TEST_F(DirCacheTest, NamesAreStillFoundWhenTheWatchesAreGivenBack) {
  PinDosDirectory("USERS\\");
  Touch("Users/USER1.BBS");
  EXPECT_EQ(DosSpellings("USERS\\user1.bbs"), 1);
  EXPECT_EQ(WatchesHeld(), 1);  // expected again and again: kept at once
  DosStopWatchingDirectories();
  EXPECT_EQ(WatchesHeld(), 0);
  Touch("Users/user1.bbs");
  EXPECT_EQ(DosSpellings("USERS\\USER1.BBS"), 2);
  // Neither file is spelled as asked, so the first in byte order, "USER1.BBS", wins until it is
  // removed.
  EXPECT_EQ(Map("users\\User1.Bbs"), "Users/USER1.BBS");
  ASSERT_EQ(std::remove("Users/USER1.BBS"), 0);
  EXPECT_EQ(Map("users\\User1.Bbs"), "Users/user1.bbs");
  EXPECT_EQ(Map("once\\letter.msg"), "ONCE/Letter.Msg");
  EXPECT_EQ(Map("once\\letter.msg"), "ONCE/Letter.Msg");
  EXPECT_EQ(WatchesHeld(), 0);  // none taken again
}

// Thousands of names, with second spellings, most removed and some made
// again: the kept listing answers as the directory would.
TEST_F(DirCacheTest, AKeptListingOfManyNamesStaysRight) {
  constexpr int kNames = 3000;
  PinDosDirectory("USERS\\");
  for (int i = 0; i < kNames; ++i) Touch("Users/" + Numbered("NAME%04d.DAT", i));
  EXPECT_EQ(DosSpellings("USERS\\NAME0000.DAT"), 1);  // the listing is made
  for (int i = 0; i < kNames; i += 2) Touch("Users/" + Numbered("name%04d.dat", i));
  for (int i = 0; i < kNames; ++i) {
    if (i % 6 != 0) {
      ASSERT_EQ(std::remove(("Users/" + Numbered("NAME%04d.DAT", i)).c_str()), 0);
    }
  }
  // These are all odd, so their upper-case files were removed above and are now made again.
  for (int i = 1; i < kNames; i += 10) Touch("Users/" + Numbered("NAME%04d.DAT", i));
  for (int i = 0; i < kNames; ++i) {
    // For example, 6 has both spellings and upper case wins, 2 has only the lower one, 11 was
    // removed and made again, and 3 has none, so its asked spelling comes back.
    const bool upper = i % 6 == 0 || i % 10 == 1;
    const bool lower = i % 2 == 0;
    const std::string asked = Numbered("USERS\\Name%04d.Dat", i);
    ASSERT_EQ(DosSpellings(asked), (upper ? 1 : 0) + (lower ? 1 : 0)) << asked;
    const std::string expected = upper ? Numbered("Users/NAME%04d.DAT", i)
                                 : lower ? Numbered("Users/name%04d.dat", i)
                                         : Numbered("Users/Name%04d.Dat", i);
    ASSERT_EQ(Map(asked), expected);
  }
  EXPECT_EQ(WatchesHeld(), 1);
}

}  // namespace

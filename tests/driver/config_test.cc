// The five-line configuration file and the completion of directories.
#include "driver/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"

namespace {

// Each test gets its own fixture object, so a configuration written by one test is not carried
// into the next through dir_.
class ConfigTest : public PlatformTest {
 protected:
  // Binary mode keeps CR LF, bare LF and Ctrl-Z exactly as the case spells them, and truncation
  // drops the previous case's text. The stream closes on return, so the bytes are in the file
  // before ReadRunConfig opens it.
  void WriteConfig(const std::string& bytes) {
    std::ofstream out(dir_.file("lostline.cfg"), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ScratchDir dir_;
};

// The five lines as the file holds them.
std::vector<std::string> Fields(const RunConfig& c) {
  // Takes the Configured members for the two directories, not UserFileDir and UserDbDir, which
  // have a backslash added and would not match the text of the line.
  return {c.SysopName, c.BbsName, c.ConfiguredUserFileDir, c.ActivityLogName, c.ConfiguredUserDbDir};
}

// Pins how lines are cut: at CR LF or a bare LF, at 255 characters with the rest of the line
// dropped, and for good at Ctrl-Z. Lines never reached come back empty, and the read still
// succeeds, even for an empty file.
TEST_F(ConfigTest, ReadsFiveLinesAndGivesEmptyValuesForMissingOnes) {
  // Of the 300 characters 255 are kept; the other 45 must not spill into the second field, which
  // is still BOARD.
  const std::string line300(300, 'L');
  // The explicit length of 5 is needed because the second byte is NUL, where a plain C string
  // would end.
  const std::string high = std::string("N\0\x80\xCD\xFF", 5);
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> fields;
  } cases[] = {
      {"five lines and more",
       "PAT SYSOP\r\nTHE LOST LINE\r\nC:\\WC\\USERS\r\nC:\\WC\\ACTIVITY.LOG\r\nC:\\WC\\DB\r\nsixth\r\n",
       {"PAT SYSOP", "THE LOST LINE", "C:\\WC\\USERS", "C:\\WC\\ACTIVITY.LOG", "C:\\WC\\DB"}},
      {"two lines", "PAT\r\nBOARD\r\n", {"PAT", "BOARD", "", "", ""}},
      {"no final line end", "PAT\r\nBOARD", {"PAT", "BOARD", "", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
      {"a 300-character line", line300 + "\r\nBOARD\r\n",
       {line300.substr(0, 255), "BOARD", "", "", ""}},
      {"Ctrl-Z ends the file", "PAT\r\nBO\x1A" "ARD\r\nDIR\r\n", {"PAT", "BO", "", "", ""}},
      {"NUL and high bytes", high + "\r\n\r\nU\r\n", {high, "", "U", "", ""}},
      {"lines edited on the host", "PAT\nBOARD\nU\nLOG\nDB\n", {"PAT", "BOARD", "U", "LOG", "DB"}},
      // Only the names keep their blanks; the paths lose those around them.
      {"blanks around every line", " PAT \r\n BOARD \r\n USERS \r\n\tLOGS/A.LOG\t \r\n  my bbs/DB  \r\n",
       {" PAT ", " BOARD ", "USERS", "LOGS/A.LOG", "my bbs/DB"}},
      {"paths of blanks alone", "P\r\nB\r\n   \r\n\t\r\n \r\n", {"P", "B", "", "", ""}},
      // A Windows editor's UTF-8 mark is no part of the name, and costs it
      // none of its 255 characters; only the file's start holds one.
      {"a byte-order mark", "\xEF\xBB\xBFPAT MORGAN\r\nBOARD\r\n", {"PAT MORGAN", "BOARD", "", "", ""}},
      {"a byte-order mark and a 300-character line", "\xEF\xBB\xBF" + line300 + "\r\nBOARD\r\n",
       {line300.substr(0, 255), "BOARD", "", "", ""}},
      {"a byte-order mark alone", "\xEF\xBB\xBF", {"", "", "", "", ""}},
      {"a mark on the second line stays", "PAT\r\n\xEF\xBB\xBF" "BOARD\r\n",
       {"PAT", "\xEF\xBB\xBF" "BOARD", "", "", ""}},
      {"half a mark stays", "\xEF\xBBPAT\r\n", {"\xEF\xBBPAT", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    WriteConfig(c.bytes);
    RunConfig config;
    // Starts from old values, so a case with no fifth line passes only if ReadRunConfig clears the
    // configured directory instead of leaving it alone.
    config.UserDbDir = config.ConfiguredUserDbDir = "stale";
    ASSERT_TRUE(ReadRunConfig(&config)) << c.what;
    EXPECT_EQ(Fields(config), c.fields) << c.what;
    // The file must be closed again after every case, including those that stop early at Ctrl-Z or
    // find nothing to read.
    EXPECT_EQ(DosOpenHandleCount(), 0) << c.what;
    EXPECT_EQ(TakeIoResult(), 0) << c.what;
  }
}

// Notepad's "Unicode" is UTF-16 with its mark first, either byte order; a
// file that merely starts with one of those bytes is no such file.
TEST_F(ConfigTest, AFileSavedAsUtf16IsToldApart) {
  const struct {
    const char* what;
    std::string bytes;
    bool utf16;
  } cases[] = {
      {"little-endian", std::string("\xFF\xFEP\0A\0T\0\r\0\n\0", 12), true},
      {"big-endian", std::string("\xFE\xFF\0P\0A\0T\0\r\0\n", 12), true},
      {"UTF-8 with its mark", "\xEF\xBB\xBFPAT\r\n", false},
      {"one high byte first", "\xFFPAT\r\n", false},
      {"plain", "PAT\r\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig(c.bytes);
    RunConfig config;
    ASSERT_TRUE(ReadRunConfig(&config));
    EXPECT_EQ(config.SavedAsUtf16, c.utf16);
  }
}

// The run, the check and the notices all read the directories completed,
// whenever they look; the check still shows the lines as written.
TEST_F(ConfigTest, TheTwoDirectoriesAreCompletedWhereTheyAreRead) {
  // Trimming comes first, then completion: " USERS " becomes "USERS" and then "USERS\". A path
  // ending in a forward slash keeps it and gains no backslash, and a missing line, being empty,
  // completes to a lone backslash.
  const struct {
    const char* what;
    std::string bytes;
    std::string userFileDir, userDbDir;
  } cases[] = {
      {"DOS directories", "P\r\nB\r\nC:\\WC\\USERS\r\nLOG\r\nC:\\WC\\DB\r\n", "C:\\WC\\USERS\\", "C:\\WC\\DB\\"},
      {"already ending in a separator", "P\r\nB\r\nUSERS\\\r\nLOG\r\nmy bbs/DB/\r\n", "USERS\\", "my bbs/DB/"},
      {"blanks go before the backslash comes", "P\r\nB\r\n USERS \r\nLOG\r\n\tDB\t\r\n", "USERS\\", "DB\\"},
      {"lines missing", "P\r\nB\r\n", "\\", "\\"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.bytes);
    RunConfig config;
    ASSERT_TRUE(ReadRunConfig(&config)) << c.what;
    EXPECT_EQ(config.UserFileDir, c.userFileDir) << c.what;
    EXPECT_EQ(config.UserDbDir, c.userDbDir) << c.what;
  }
}

// No WriteConfig call here, so there is no file to open. That is the case where ReadRunConfig
// returns false, unlike an empty file, which reads as five empty lines.
TEST_F(ConfigTest, AMissingFileFailsAndLeavesNothingPending) {
  RunConfig config;
  EXPECT_FALSE(ReadRunConfig(&config));
  EXPECT_EQ(TakeIoResult(), 0);
}

// A file that opens but cannot be read still counts as read: the result is true with all five
// fields empty. The error must be used up and the handle closed, or later code that checks the I/O
// result would take this failure for its own.
TEST_F(ConfigTest, AFailedReadLeavesNothingPendingForTheEngine) {
  WriteConfig("PAT\r\nBOARD\r\n");
  // Armed after WriteConfig, so that the first read to fail is the one made by ReadRunConfig.
  FaultFailCall(DosService::Read, 1, kDosAccessDenied);
  RunConfig config;
  EXPECT_TRUE(ReadRunConfig(&config));
  EXPECT_EQ(Fields(config), (std::vector<std::string>{"", "", "", "", ""}));
  EXPECT_EQ(TakeIoResult(), 0);
  EXPECT_EQ(DosOpenHandleCount(), 0);
}

// Both kinds of slash count as a separator at the end, and an empty name becomes a lone backslash.
TEST_F(ConfigTest, CompleteDirAppendsOneBackslashUnlessTheDirectoryEndsInASeparator) {
  const std::string full(255, 'd');
  // 254 characters and the backslash, 255 in all: the longest completed name that still fits the
  // length of a configuration line. One character more, as in full, must grow to 256.
  const std::string fullSlash = std::string(254, 'd') + "\\";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "\\"},
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"\\", "\\"},
      {"USERS/", "USERS/"},
      {"/", "/"},
      {std::string(254, 'd'), fullSlash},
      // The backslash is not cut away at 255: the names built on it must
      // stay inside the directory.
      {full, full + "\\"},
      {fullSlash, fullSlash},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteDir(c.in), c.out) << c.in.size();
}

}  // namespace

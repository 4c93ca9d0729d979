#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/dos_errors.h"
#include "tests/support/test_env.h"

namespace {

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatformForTest();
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

}  // namespace

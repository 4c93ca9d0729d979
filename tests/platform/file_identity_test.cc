// The file services a run with --new needs of its host: a file's identity,
// which a rename keeps, and the replace that keeps the file before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class FileIdentityTest : public PlatformTest {
 protected:
  struct Identity {
    uint64_t volume = 0, file = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity Of(const std::string& dosName) {
    int16_t handle = -1;
    EXPECT_EQ(DosOpen(dosName, kDosRead, &handle), kDosOk) << dosName;
    Identity id;
    EXPECT_EQ(DosFileIdentity(handle, &id.volume, &id.file), kDosOk);
    DosClose(handle);
    return id;
  }
  ScratchDir dir_;
};

TEST_F(FileIdentityTest, ARenameKeepsTheIdentityAndAnotherFileHasItsOwn) {
  WriteFileBytes(dir_.file("ACTIVITY.LOG"), "one\r\n");
  WriteFileBytes(dir_.file("OTHER.LOG"), "one\r\n");
  const Identity log = Of("ACTIVITY.LOG");
  EXPECT_EQ(Of("ACTIVITY.LOG"), log);
  EXPECT_NE(Of("OTHER.LOG"), log);
  std::filesystem::rename(dir_.file("ACTIVITY.LOG"), dir_.file("ACTIVITY.001"));
  EXPECT_EQ(Of("ACTIVITY.001"), log);
  EXPECT_EQ(DosFileIdentity(-1, nullptr, nullptr), kDosInvalidHandle);
}

TEST_F(FileIdentityTest, AReplaceKeepsTheFileBeforeAsTheBackup) {
  WriteFileBytes(dir_.file("POS.NEW"), "first");
  ASSERT_EQ(DosReplaceFile("POS.NEW", "POS", "POS.OLD"), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir_.file("POS")), "first");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("POS.OLD")));
  for (const char* text : {"second", "third"}) {
    WriteFileBytes(dir_.file("POS.NEW"), text);
    ASSERT_EQ(DosReplaceFile("POS.NEW", "POS", "POS.OLD"), kDosOk);
  }
  EXPECT_EQ(ReadFileBytes(dir_.file("POS")), "third");
  EXPECT_EQ(ReadFileBytes(dir_.file("POS.OLD")), "second");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("POS.NEW")));
  // Nothing to put in place: the files stay as they were.
  EXPECT_NE(DosReplaceFile("POS.NEW", "POS", "POS.OLD"), kDosOk);
  EXPECT_EQ(ReadFileBytes(dir_.file("POS")), "third");
  EXPECT_EQ(ReadFileBytes(dir_.file("POS.OLD")), "second");
}

}  // namespace

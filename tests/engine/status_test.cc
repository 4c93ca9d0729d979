// The engine status, the pending I/O check and the message table.
#include "engine/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/text_file.h"
#include "tests/seam/controls.h"

namespace {

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IoResult();
    ResetEngineStatus();
  }
  void TearDown() override {
    IoResult();
    ResetEngineStatus();
  }
};

TEST_F(StatusTest, MessagesAtTheEdgesOfTheRows) {
  const struct {
    int code;
    std::string message;
  } cases[] = {
      {0, ""},
      {-1, ""},
      {-32768, ""},
      {32767, ""},
      {9899, ""},
      {9900, "Invalid path name"},
      {9907, "Error returning file size"},
      {9908, ""},
      {10000, "Pagestack is smaller than MaxHeight"},
      {10001, "Serious I/O error occurred while in save mode"},
      {10004, "Serious I/O error occurred while in save mode"},
      {10005, ""},
      {10011, "Specified FileBlock already opened"},
      {10030, "Insufficient memory for Fileblock descriptor"},
      {10040, "Insufficient memory for Fileblock descriptor"},
      {10140, "Internal error"},
      {10150, "Internal error"},
      {10167, ""},
      {10168, "Invalid key number"},
      {10179, "Invalid key number"},
      {10180, "Attempt to repair Fileblock failed"},
      {10389, ""},
      {10390, "Invalid key number"},
      {10396, "Invalid key number"},
      {10355, "A lock prevents the operation"},
      {10356, "Insufficient memory to allocate Fileblock"},
      {10357, "Unable to open dialog file"},
      {10358, ""},
      {10359, "A lock prevents the operation"},
      {10374, "A lock prevents the operation"},
      {10375, "Fileblock must be locked"},
      {10379, "Fileblock must be locked"},
      {10380, "A lock prevents the operation"},
      {10385, "A lock prevents the operation"},
      {10386, ""},
      {10397, "Fileblock must be locked"},
      {10398, ""},
      {10413, "Variable record buffer must be allocated first"},
      {10414, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorMessage(static_cast<int16_t>(c.code)), c.message) << c.code;
  }
}

TEST_F(StatusTest, TheTableHolds58MessagesAndLeavesTheStatusAlone) {
  EngineOk = false;
  EngineError = kErrRead;
  std::set<std::string> messages;
  for (int code = -32768; code <= 32767; ++code) {
    const std::string m = ErrorMessage(static_cast<int16_t>(code));
    if (!m.empty()) messages.insert(m);
  }
  EXPECT_EQ(messages.size(), 58u);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrRead);
}

TEST_F(StatusTest, ResetClearsAFailure) {
  EngineOk = false;
  EngineError = kErrRepair;
  ResetEngineStatus();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
}

TEST_F(StatusTest, APendingIoErrorBecomesInternalErrorOnce) {
  SetPendingIo(5);
  EXPECT_TRUE(CheckPendingIo());
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInternal);
  EXPECT_EQ(IoResult(), 0);  // consumed

  // Repeated: nothing pending, the status stays as the first check left it.
  EXPECT_FALSE(CheckPendingIo());
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInternal);
}

TEST_F(StatusTest, NoPendingIoErrorLeavesAnEarlierFailure) {
  EngineOk = false;
  EngineError = kErrWrite;
  EXPECT_FALSE(CheckPendingIo());
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrWrite);

  ResetEngineStatus();
  EXPECT_FALSE(CheckPendingIo());
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
}

}  // namespace

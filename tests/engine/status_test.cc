// The engine status, the pending I/O check, the message table, and what
// the calls that do not report their own outcome do to the status.
#include "engine/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>

#include "engine/file_layer.h"
#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/open_list.h"
#include "platform/dos_file.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/support/board.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// Checks the engine status, EngineOk with EngineError, and the pending I/O result that can feed
// it. The plain tests start and end with both cleared, then probe the message table and the
// conversion of a pending error. The contract test takes a row of kStatusCases, lets it arrange
// its files, forces first a failed and then a clean status, makes the call and compares what is
// left with the row's Effect. Arranging may open files and so change the status itself, which is
// why the status is forced only afterwards.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeIoResult();
    ResetEngineStatus();
  }
  void TearDown() override {
    TakeIoResult();
    ResetEngineStatus();
  }
};

TEST_F(StatusTest, MessagesAtTheEdgesOfTheRows) {
  // The codes sit at the ends of ranges that share a message, or just outside them, so a bound
  // that is off by one fails. 10168 and 10179 both give "Invalid key number", while 10167 gives
  // nothing and 10180 already has the next message. An empty string means that the code has no
  // message.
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

TEST_F(StatusTest, TheTableHolds58Messages) {
  std::set<std::string> messages;
  // The counter is an int because an int16_t could never exceed 32767 and the loop would not end.
  for (int code = -32768; code <= 32767; ++code) {
    const std::string m = ErrorMessage(static_cast<int16_t>(code));
    if (!m.empty()) messages.insert(m);
  }
  // The set counts distinct texts, not codes or rows: "Invalid key number" counts once although
  // two separate ranges give it.
  EXPECT_EQ(messages.size(), 58u);
}

TEST_F(StatusTest, APendingIoErrorBecomesInternalErrorOnce) {
  SetPendingIo(5);
  EXPECT_TRUE(CheckPendingIo());
  EXPECT_FALSE(EngineOk);
  // The pending 5 is not passed on: the engine reports kErrInternal in its place.
  EXPECT_EQ(EngineError, kErrInternal);
  EXPECT_EQ(TakeIoResult(), 0);  // consumed

  // Repeated: nothing pending, the status stays as the first check left it.
  EXPECT_FALSE(CheckPendingIo());
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInternal);
}

// The calls whose contract says what they do to the status other than
// setting it from their own outcome: each resets it or leaves it alone, on a
// failure left by an earlier call and on a clean status alike.
enum class Effect { Resets, LeavesAlone };

// Declared ahead because the functions in StatusCase take the fixture by reference, while the
// fixture needs StatusCase as its parameter type.
class StatusContractTest;

struct StatusCase {
  const char* name;
  Effect effect;
  std::function<void(StatusContractTest&)> arrange;  // before the status is set
  std::function<void(StatusContractTest&)> call;
  std::function<void(StatusContractTest&)> after;    // what else the call must leave
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// EngineTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base. The members are public because the lambdas in kStatusCases
// stand outside the class.
class StatusContractTest : public EngineTest, public ::testing::WithParamInterface<StatusCase> {
 public:
  void OpenDb() {
    FixtureDb db = BoardDb();
    db.users = {FixtureUser{"JOHN SMITH"}};
    WriteFixtureDb(db, dir_.file("allusers"));
    OpenFileblock(fb_, "allusers");
    // A failed ASSERT leaves only this helper, so the test wraps arrange in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  void OpenFile() {
    WriteFileBytes(dir_.file("A.DAT"), "hello");
    FileSetName(file_, "A.DAT");
    FileOpen(file_, kDosReadWrite);
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  ScratchDir dir_;
  Fileblock* fb_ = nullptr;
  FileHandle file_;
};

void Nothing(StatusContractTest&) {}

const StatusCase kStatusCases[] = {
    {"ResetEngineStatus", Effect::Resets, Nothing, [](StatusContractTest&) { ResetEngineStatus(); },
     Nothing},
    {"CheckPendingIoWithNothingPending", Effect::LeavesAlone, Nothing,
     [](StatusContractTest&) { EXPECT_FALSE(CheckPendingIo()); }, Nothing},
    {"ErrorMessageOfEveryCode", Effect::LeavesAlone, Nothing,
     [](StatusContractTest&) {
       for (int code = -32768; code <= 32767; ++code) ErrorMessage(static_cast<int16_t>(code));
     },
     Nothing},
    {"NetworkPresent", Effect::LeavesAlone, Nothing,
     [](StatusContractTest&) { EXPECT_FALSE(NetworkPresent()); }, Nothing},
    {"EngineExit", Effect::Resets, [](StatusContractTest& t) { t.OpenDb(); },
     [](StatusContractTest&) { EngineExit(); },
     // It closes nothing.
     [](StatusContractTest& t) { EXPECT_TRUE(IsOpenFileblock(t.fb_)); }},
    {"CloseAllFileblocksWithNothingOpen", Effect::LeavesAlone, Nothing,
     [](StatusContractTest&) { CloseAllFileblocks(); }, Nothing},
    {"AdviseFileblock", Effect::Resets, [](StatusContractTest& t) { t.OpenDb(); },
     [](StatusContractTest& t) { AdviseFileblock(*t.fb_, 1); }, Nothing},
    {"FileLayerCallsThatSucceed", Effect::LeavesAlone, [](StatusContractTest& t) { t.OpenFile(); },
     [](StatusContractTest& t) {
       // Exactly the five bytes of "hello" that OpenFile wrote; the write that follows starts at
       // offset 5 and so appends.
       uint8_t buf[5];
       FileReadAt(t.file_, 0, 5, buf);
       FileWriteAt(t.file_, 5, 3, "abc");
       FileSeekEnd(t.file_);
       FileCommit(t.file_);
       FileClose(t.file_);
       FileDelete(t.file_);
     },
     // Each did its work.
     [](StatusContractTest& t) {
       // This runs after the failed round too, so the close and the delete must do their work even
       // while EngineOk is false.
       EXPECT_EQ(t.file_.Handle, -1);
       EXPECT_FALSE(std::filesystem::exists(t.dir_.file("A.DAT")));
     }},
};

TEST_P(StatusContractTest, ResetsOrLeavesAloneAFailureAndACleanStatus) {
  const StatusCase& c = GetParam();
  // The failed round shows whether an old error is cleared or kept; the clean round catches a call
  // that sets an error of its own.
  for (bool failed : {true, false}) {
    SCOPED_TRACE(failed ? "after a failure" : "on a clean status");
    // The first round can leave the database open, as the EngineExit row does, so it is closed
    // before the platform is reset and arrange opens it again.
    if (fb_ != nullptr) CloseFileblock(fb_);
    ResetPlatformForTest();
    ResetEngineStatus();
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    EngineOk = !failed;
    EngineError = failed ? kErrRead : 0;
    c.call(*this);
    // Only a failure met by a LeavesAlone call survives, giving false and kErrRead; the other
    // three combinations must end with true and 0.
    const bool keepsFailure = failed && c.effect == Effect::LeavesAlone;
    EXPECT_EQ(EngineOk, !keepsFailure);
    EXPECT_EQ(EngineError, keepsFailure ? kErrRead : 0);
    // Comes last, so that calls made by these checks cannot disturb the status just compared.
    c.after(*this);
  }
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Calls, StatusContractTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A node of the board that opens the database's files and the activity log
// over and over, as a node does for each caller, beside runs: the run may
// keep it out of a file only while it writes that file. Under wine, share
// modes are seen only between wine's own processes: the node is a thread
// of the test, the run lostline.exe or the engine in the test itself.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/dos_file.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/index_entries.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Whether a node could open the file now to write it, sharing reading and
// writing (a DOS program's deny-none open); false only for a sharing
// violation.
bool NodeOpens(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareReadWrite, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  return GetLastError() != ERROR_SHARING_VIOLATION;
}

// The node: opens and closes each file in turn until stopped, and counts
// the opens refused for sharing.
class LoopingNode {
 public:
  explicit LoopingNode(std::vector<std::string> files)
      : files_(std::move(files)), refused_(files_.size()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
          if (!NodeOpens(files_[i])) ++refused_[i];
          ++opens_;
        }
      }
    });
  }
  ~LoopingNode() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long Refused(std::size_t i) const { return refused_[i]; }
  long Opens() const { return opens_; }

 private:
  std::vector<std::string> files_;
  std::vector<std::atomic<long>> refused_;
  std::atomic<long> opens_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BusyNodeTest : public EnginePoolTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnginePoolTest::SetUp());
    MakeOneCallerBoard(dir.path());
  }
  // A journal that a run must replay: the header gives the database three
  // records, and an index page changes.
  void WriteJournal() {
    FixtureDb db = BoardDb();
    db.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}, FixtureUser{"ANN LEE"}};
    WriteFixtureDb(db, dir.file("DB/allusers"));
    DialogBuilder journal;
    journal.Header(0, HeaderImage(0, 0, 3, db.recLen, 1, 0, 0), -2);
    journal.Page(1, 1, 0x01020304, IndexEntries(10, 2, 40));
    journal.End();
    WriteFileBytes(dir.file("DB/allusers.DIA"), journal.bytes);
  }
  ScratchDir dir;
};

// Runs that have nothing to write to the database take nothing from the
// node: not one of its opens is refused.
TEST_F(BusyNodeTest, RunsWithNothingToWriteRefuseTheNodeNoOpen) {
  const std::vector<std::string> files = {dir.file("DB/allusers.DAT"), dir.file("DB/allusers.IX"),
                                          dir.file("ACTIVITY.LOG")};
  LoopingNode node(files);
  for (int run = 0; run < 8; ++run) {
    std::filesystem::remove(dir.file("USERS/USER1.BBS"));
    const ProgramResult result = RunProgram(LostlineBinary(), {}, dir.path(), 60000);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("USERS/USER1.BBS"))) << result.out;
  }
  node.Stop();
  EXPECT_GT(node.Opens(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(node.Refused(i), 0) << files[i];
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("DB/allusers.DIA")));
}

// A replay keeps a node out of a file only while it writes it: every write
// comes while one of the database's files is the run's alone, and once the
// open that replays is over, and again after the close, a node opens every
// file. The journal is gone and its header is in the data file.
TEST_F(BusyNodeTest, AReplayHoldsTheFilesOnlyForItsWrites) {
  WriteJournal();
  const std::vector<std::string> files = {dir.file("DB/allusers.DAT"), dir.file("DB/allusers.IX"),
                                          dir.file("DB/allusers.DIA")};
  auto held = [&] {
    int n = 0;
    for (const std::string& f : files) {
      if (std::filesystem::exists(f) && !NodeOpens(f)) ++n;
    }
    return n;
  };
  long writes = 0;
  long heldWrites = 0;
  for (long k = 1; k <= 64; ++k) {
    FaultBeforeCall(DosService::Write, k, [&] {
      ++writes;
      if (held() > 0) ++heldWrites;
    });
  }
  Fileblock* fb = nullptr;
  OpenFileblock(fb, "DB/allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_GT(writes, 0);
  EXPECT_EQ(heldWrites, writes) << "a write with no look before it";
  EXPECT_EQ(held(), 0) << "the replay is over";
  EXPECT_FALSE(std::filesystem::exists(dir.file("DB/allusers.DIA")));
  CloseFileblock(fb);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(held(), 0) << "the close is over";
  std::string three;
  PutLE32(three, 3);
  EXPECT_EQ(ReadFileBytes(dir.file("DB/allusers.DAT")).substr(8, 4), three);
}

}  // namespace

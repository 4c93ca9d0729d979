// Whole runs on the fixture BBS with one allocation failing, for every
// allocation of an undisturbed run, and with a heap just too small for the
// page pool; then the open of the database with each of its allocations
// failing, in process, where nothing it took may stay behind.
#include <gtest/gtest.h>

#include <iostream>

#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "engine/status.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/reliability/failure_model.h"
#include "tests/reliability/sweep_board.h"
#include "tests/reliability/worker_pool.h"
#include "tests/seam/controls.h"

namespace {

using namespace sweep;

constexpr int32_t kReserve = 10000;  // what the run leaves free beside the pool

// What went wrong in one run against exactly one expected end state, or "".
std::string CheckRun(const std::string& dir, const std::vector<std::string>& args,
                     const Expected& expected, const Reference& ref) {
  std::string why;
  RunAndMatch(dir, args, 0, {expected}, ref, &why);
  return why;
}

TEST(AllocSweep, EveryAllocationFailingStopsAtThePoolOrIsRetried) {
  ScratchDir root;
  const Reference ref = TakeReference(root.path());
  ASSERT_FALSE(HasFailure());
  const long allocations = ref.counts.at("alloc");
  // The pool's buffers come first; the database's open follows.
  ASSERT_GT(allocations, kMaxHeight);

  const Model model(ref.credit);
  const Expected complete = model.Simulate({});
  const Expected poolStop = model.Simulate({Disturbance::StopPagestack});
  // One allocation beyond the run's last: the plan is never reached.
  const std::vector<std::string> failures = RunParallel(
      static_cast<int>(allocations + 1), root.path(), [&](int i, const std::string& dir) {
        const long k = i + 1;
        // A pool of fewer than eight buffers is refused; a ninth buffer that
        // fails only makes the pool smaller; a failing allocation of the
        // open fails that attempt, and the next attempt opens the database.
        const std::string why = CheckRun(dir, {"--no-delay", "--fail-alloc", std::to_string(k)},
                                         k <= kMaxHeight ? poolStop : complete, ref);
        return why.empty() ? why : "--fail-alloc " + std::to_string(k) + ": " + why;
      });
  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::cout << "Allocation-failure sweep: " << allocations + 1 << " runs, " << allocations
            << " allocations in the undisturbed run\n";
}

TEST(AllocSweep, HeapJustTooSmallForEightPageBuffers) {
  ScratchDir root;
  const Reference ref = TakeReference(root.path());
  ASSERT_FALSE(HasFailure());
  const Model model(ref.credit);

  // Each buffer is taken while the reserve and one more buffer are free.
  const int32_t enough = kReserve + kMaxHeight * static_cast<int32_t>(sizeof(PageBuffer));
  struct Case {
    int32_t heap;
    Disturbance::Kind outcome;
  } cases[] = {{enough - 1, Disturbance::StopPagestack}, {enough, Disturbance::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE("heap " + std::to_string(c.heap));
    const std::string dir = root.file("heap" + std::to_string(c.heap));
    fs::create_directory(dir);
    EXPECT_EQ(CheckRun(dir, {"--no-delay", "--heap", std::to_string(c.heap)}, model.Simulate({c.outcome}), ref),
              "");
  }
}

// In process: every allocation of the open failing in turn. The open must
// report the code for what it could not allocate and give back every byte
// and every handle it had taken.
TEST(AllocSweep, OpenFileblockGivesBackEverythingAtEachFailedAllocation) {
  ScratchDir dir;
  ResetPlatformForTest();
  BuildBbs(dir.path());
  const DbState before = ReadDb(dir.path());
  EngineInit(false);
  AllocPagestack(kReserve);
  ASSERT_TRUE(EngineOk);
  const int32_t liveBefore = HeapLiveBytes();
  const int handlesBefore = DosOpenHandleCount();

  std::vector<int16_t> codes;
  for (long k = 1; k < 100; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    HeapResetCounters();
    HeapFailAllocation(k);
    Fileblock* fb = nullptr;
    OpenFileblock(fb, "DB\\allusers");
    if (EngineOk) {
      // Every allocation of the open succeeded: the sweep is complete.
      EXPECT_LT(HeapAllocCount(), k);
      CloseFileblock(fb);
      EXPECT_TRUE(EngineOk);
      break;
    }
    codes.push_back(EngineError);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(HeapLiveBytes(), liveBefore);
    EXPECT_EQ(DosOpenHandleCount(), handlesBefore);
    EXPECT_EQ(OpenFileblockList, nullptr);
    // Nothing of the database or its journal was touched.
    const DbState now = ReadDb(dir.path());
    EXPECT_EQ(now.dat, before.dat);
    EXPECT_EQ(now.ix, before.ix);
    EXPECT_EQ(now.dia, before.dia);
  }
  HeapFailAllocation(0);
  // The record, the Keys array, the two key descriptors, the list node.
  EXPECT_EQ(codes, (std::vector<int16_t>{kErrFileblockMemory, kErrDescriptorMemory,
                                         kErrDescriptorMemory, kErrDescriptorMemory,
                                         kErrFileblockMemory}));
  ReleasePagestack();
  EXPECT_EQ(HeapLiveBytes(), 0);
}

}  // namespace

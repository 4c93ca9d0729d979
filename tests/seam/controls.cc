// The state behind the seam's hooks, other than the fault plan's, and the
// controls that set it.
#include "tests/seam/controls.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "platform/text_file.h"
#include "tests/seam/fault_seam.h"
#include "tests/seam/seam_hooks.h"

namespace {

int gYear = 0;  // 0: the clock
int gMonth = 0;
int gDay = 0;

bool gSkipDelays = false;

int gHandleLimit = kDosDefaultHandles;

int32_t gHeapBudget = kDefaultHeapBudget;
int64_t gHeapLive = 0;
long gAllocCount = 0;
long gFailCountdown = 0;  // > 0: the allocation that brings it to 0 fails

// The choice is separate from the sink because a null sink is itself a valid choice: back to
// standard output.
bool gConsoleChosen = false;  // a capture waits for ConsoleInit
std::string* gConsoleSink = nullptr;
bool gConsoleTerminal = false;
const unsigned char* gScreenCells = nullptr;

bool gForgetPinnedDirectories = false;

// Tells a requested code of 0 from no request at all.
bool gPendingIoSet = false;
int gPendingIo = 0;

}  // namespace

// --- the hooks ---

bool SeamFixedDate(int* year, int* month, int* day) {
  if (gYear == 0) return false;
  *year = gYear;
  *month = gMonth;
  *day = gDay;
  return true;
}

bool SeamSkipDelays() { return gSkipDelays; }

// The test's limit caps the table the program set.
int SeamHandleLimit(int normal) { return std::min(normal, gHandleLimit); }

// The count goes up before the verdict, so failed allocations are included. With a countdown of 3,
// two calls bring it to 1 and succeed, the third brings it to 0 and fails; at 0 the first test
// stops the decrement, so later calls succeed until it is armed again.
bool SeamAllocationFails() {
  ++gAllocCount;
  return gFailCountdown > 0 && --gFailCountdown == 0;
}

int32_t SeamHeapBudget(int32_t) { return gHeapBudget; }

void SeamHeapLive(int64_t live) { gHeapLive = live; }

// Hands a choice over once; with none waiting, the caller's values stay as they were.
void SeamConsoleOutput(std::string** sink, bool* terminal) {
  if (!gConsoleChosen) return;
  gConsoleChosen = false;
  *sink = gConsoleSink;
  *terminal = gConsoleTerminal;
}

void SeamConsoleScreen(const unsigned char* cells) { gScreenCells = cells; }

bool SeamForgetPinnedDirectories() {
  if (!gForgetPinnedDirectories) return false;
  gForgetPinnedDirectories = false;
  return true;
}

void SeamPendingIo(int* pending) {
  if (!gPendingIoSet) return;
  gPendingIoSet = false;
  *pending = gPendingIo;
}

// --- the controls ---

void SetDateForTest(int year, int month, int day) {
  gYear = year;
  gMonth = month;
  gDay = day;
}

void SkipDelaysForTest(bool skip) { gSkipDelays = skip; }

void DosSetHandleLimit(int tableSize) {
  gHandleLimit = std::clamp(tableSize, kDosFirstHandle, kDosMaxHandles);
}

// A handle is in use when DOS can move its position (by nothing).
int DosOpenHandleCount() {
  FaultHideCalls(true);
  int n = 0;
  for (int h = kDosFirstHandle; h < kDosMaxHandles; ++h) {
    if (DosSeek(static_cast<int16_t>(h), 0, kDosSeekCurrent, nullptr) == kDosOk) ++n;
  }
  FaultHideCalls(false);
  return n;
}

void DosCloseAllForTest() {
  FaultHideCalls(true);
  for (int h = kDosFirstHandle; h < kDosMaxHandles; ++h) DosClose(static_cast<int16_t>(h));
  FaultHideCalls(false);
}

void HeapSetBudget(int32_t bytes) { gHeapBudget = bytes < 0 ? 0 : bytes; }

void HeapFailAllocation(long k) { gFailCountdown = k < 0 ? 0 : k; }

long HeapAllocCount() { return gAllocCount; }

void HeapResetCounters() { gAllocCount = 0; }

int32_t HeapLiveBytes() {
  // The live total is 64-bit; it is capped here because narrowing a larger one would give a wrong
  // number.
  if (gHeapLive > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(gHeapLive);
}

void ConsoleCaptureForTest(std::string* sink, bool terminal) {
  // The choice must be stored before ConsoleInit, which is what collects it.
  gConsoleChosen = true;
  gConsoleSink = sink;
  gConsoleTerminal = terminal;
  ConsoleInit();
}

std::string ConsoleRowForTest(int row) {
  if (!gScreenCells) return std::string(kScreenCols, ' ');
  // Out-of-range rows give the nearest edge row: 0 reads as row 1. Row 2 starts at cell 80.
  row = std::clamp(row, 1, kScreenRows);
  return std::string(reinterpret_cast<const char*>(gScreenCells + (row - 1) * kScreenCols),
                     kScreenCols);
}

void ForgetPinnedDirectoriesForTest() { gForgetPinnedDirectories = true; }

void SetPendingIo(int code) {
  gPendingIoSet = true;
  gPendingIo = code;
}

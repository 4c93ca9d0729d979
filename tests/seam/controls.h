// The test controls of the host adapters, in the test build only
// (platform/seam.h); the fault plan is in tests/seam/fault_seam.h.
#pragma once
#include <cstdint>
#include <string>

// The system date: fixed, or the clock again with year 0.
void SetDateForTest(int year, int month, int day);

// Waits are skipped (true) or real again (false).
void SkipDelaysForTest(bool skip);

// The DOS handle table: its size at most (kDosDefaultHandles restores; the
// program's own size, DosSetHandleCount, counts below it), the handles
// in use (standard ones excluded), and a close of every handle. The last two
// go through the services unseen by the fault plan.
void DosSetHandleLimit(int tableSize);
int DosOpenHandleCount();
void DosCloseAllForTest();

// The heap: its budget, the k-th allocation from now failing (0 disarms),
// the allocations made since the last HeapResetCounters (failed ones
// included) and the bytes allocated now.
void HeapSetBudget(int32_t bytes);
void HeapFailAllocation(long k);
long HeapAllocCount();
void HeapResetCounters();
int32_t HeapLiveBytes();

// The console's output to a string instead of standard output (null: back
// to standard output), in plain or terminal form, from a fresh screen.
void ConsoleCaptureForTest(std::string* sink, bool terminal = false);
// The characters of screen row `row` (1-based), 80 bytes of CP437.
std::string ConsoleRowForTest(int row);

// Forgets every directory the path mapping was told to pin.
void ForgetPinnedDirectoriesForTest();

// Sets the text-file layer's pending I/O error code.
void SetPendingIo(int code);

/*
 * Moves a test into a directory of its own and back, and resets the platform state that tests
 * share. The current directory belongs to the whole process, so nested ScratchDir objects must end
 * in reverse order.
 */
#include "tests/support/test_env.h"

#include <filesystem>

#include "platform/dos_file.h"
#include "platform/heap.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"

ScratchDir::ScratchDir() {
  path_ = MakeScratchDirectory();
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Left before the removal, since some hosts refuse to delete a current directory.
  std::filesystem::current_path(previous_, ec);
  // Read-only emulation clears write bits; removal needs them back.
  // Stepped with an error code: a destructor must not throw.
  std::filesystem::recursive_directory_iterator it(path_, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void ResetPlatformForTest() {
  FaultReset();
  DosCloseAllForTest();
  ForgetPinnedDirectoriesForTest();
  DosSetHandleLimit(kDosDefaultHandles);
  DosSetHandleCount(kDosDefaultHandles);
  HeapSetBudget(kDefaultHeapBudget);
  HeapFailAllocation(0);
  HeapResetCounters();
  // Called for its side effect: taking the pending I/O result clears it.
  TakeIoResult();
}

#include "platform/run_lock.h"

#include <windows.h>

#include "platform/win32/names.h"

namespace {

// Never closed: the lock lasts as long as the process.
HANDLE gLock = INVALID_HANDLE_VALUE;

// Windows locks are mandatory for the bytes they cover, so the lock covers a
// byte far past any end of file: reading the file stays possible for every
// process, this one included.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;

}  // namespace

RunLockState RunLockTry(const std::string& dosName) {
  if (gLock != INVALID_HANDLE_VALUE) return RunLockState::Taken;
  if (dosName.empty()) return RunLockState::Unusable;
  const HANDLE h = CreateFileW(SystemName(dosName).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return RunLockState::Unusable;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return RunLockState::Unusable;
  }
  OVERLAPPED at = {};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    gLock = h;
    return RunLockState::Taken;
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? RunLockState::Busy
                                                                    : RunLockState::Unusable;
}

void RunLockRelease() {
  if (gLock == INVALID_HANDLE_VALUE) return;
  CloseHandle(gLock);
  gLock = INVALID_HANDLE_VALUE;
}

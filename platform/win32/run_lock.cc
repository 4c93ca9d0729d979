#include "platform/run_lock.h"

#include <windows.h>

#include <cwchar>

#include "platform/win32/names.h"

namespace {

// Never closed: the lock lasts as long as the process. When the process
// ends, whichever way, the system gives the mutex up.
HANDLE gLock = nullptr;

// Windows cannot lock a directory itself. The lock is a named mutex whose
// name comes from the directory's identity (its volume and file index), so
// that every spelling of the directory, a second drive letter or a share
// included, meets the same one; in the Global namespace, so that a run of
// the task scheduler and one by hand in a session meet too.
bool MutexName(const std::string& dosDir, std::wstring* name) {
  const HANDLE dir = CreateFileW(SystemName(dosDir).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(dir, &info) != 0;
  CloseHandle(dir);
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  wchar_t text[96];
  std::swprintf(text, sizeof text / sizeof text[0], L"Global\\lostline-board-%08lX-%08lX%08lX",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  *name = text;
  return true;
}

// The board's mutex; null when there is none to have. *busy: it exists
// and another account's run, which holds it or is taking it, keeps this
// one even from waiting on it.
HANDLE OpenBoardMutex(const std::string& dosDir, bool* busy) {
  *busy = false;
  std::wstring name;
  if (dosDir.empty() || !MutexName(dosDir, &name)) return nullptr;
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  if (m != nullptr) return m;
  // Another account's mutex may still grant the wait alone.
  m = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  if (m == nullptr) *busy = GetLastError() == ERROR_ACCESS_DENIED;
  return m;
}

}  // namespace

RunLockState RunLockTry(const std::string& dosDir) {
  if (gLock != nullptr) return RunLockState::Taken;
  bool busy = false;
  const HANDLE m = OpenBoardMutex(dosDir, &busy);
  if (m == nullptr) return busy ? RunLockState::Busy : RunLockState::Unusable;
  // Abandoned: the run that held it ended without giving it back.
  const DWORD got = WaitForSingleObject(m, 0);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
    gLock = m;
    return RunLockState::Taken;
  }
  CloseHandle(m);
  return got == WAIT_TIMEOUT ? RunLockState::Busy : RunLockState::Unusable;
}

RunLockState RunLockLook(const std::string& dosDir) {
  if (gLock != nullptr) return RunLockState::Taken;
  bool busy = false;
  const HANDLE m = OpenBoardMutex(dosDir, &busy);
  if (m == nullptr) return busy ? RunLockState::Busy : RunLockState::Unusable;
  const DWORD got = WaitForSingleObject(m, 0);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) ReleaseMutex(m);
  CloseHandle(m);
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return RunLockState::Taken;
  return got == WAIT_TIMEOUT ? RunLockState::Busy : RunLockState::Unusable;
}

void RunLockRelease() {
  if (gLock == nullptr) return;
  ReleaseMutex(gLock);
  CloseHandle(gLock);
  gLock = nullptr;
}

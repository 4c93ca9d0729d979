/*
 * Maps a Windows error to a DOS code with a single switch and no state; it is meant for use right
 * after a failed call, since even ERROR_SUCCESS comes out as access denied.
 */
#include "platform/win32/dos_codes.h"

#include "platform/dos_errors.h"

int DosCodeOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kDosFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return kDosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kDosNoHandles;
    case ERROR_INVALID_HANDLE:
      return kDosInvalidHandle;
    // A locked byte range and a refused open look the same to the caller.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kDosSharingViolation;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kDosFileExists;
    default:
      return kDosAccessDenied;
  }
}

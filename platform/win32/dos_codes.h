// The system's error codes as the DOS codes the adapters return.
#pragma once
#include <windows.h>

// 2, 3, 4, 5 and 6 are the DOS codes themselves; the codes of a name that
// cannot be a path become 3 (path not found), "exists" becomes 80, another
// program's share mode or lock 32 (sharing violation), and the rest 5
// (access denied).
int DosCodeOf(DWORD error);

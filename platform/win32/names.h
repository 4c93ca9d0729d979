// DOS names on Windows: the configured names are code page 437 bytes, and
// the system takes UTF-16.
#pragma once
#include <string>

// The UTF-16 form of a code page 437 name. ASCII stays as it is (control
// bytes included, so the system refuses them as it refuses them in any
// name); a NUL ends the name, as it ends a DOS name.
std::wstring WideName(const std::string& dosName);
// The name as the system calls take it: WideName, and for a name too long
// for the system's usual 260 characters its whole path in the long form
// ("\\?\C:\..."), so that long paths are used whole, as on POSIX.
std::wstring SystemName(const std::string& dosName);
// The code page 437 form of a name the system gives; false when a
// character of it has none, so that no DOS name can reach that file.
bool DosNameOf(const std::wstring& wide, std::string* dosName);

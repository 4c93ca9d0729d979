// What a DOS name stands for on the host now, as the DOS file services
// (dos_file.h) and the hosts beneath them (host_file.h) both speak of it.
#pragma once
#include <cstdint>
#include <string>

struct DosNameInfo {
  std::string HostPath;    // the host path the name maps to
  bool Exists = false;
  bool Directory = false;
  bool Regular = false;    // a regular file, not a device or a pipe
  bool ReadOnly = false;   // the DOS read-only attribute
  bool Link = false;       // the last part is a symbolic link (a reparse point)
  int64_t Links = 1;       // hard links to the file
  int64_t Size = 0;
  int Year = 0, Month = 0, Day = 0;  // last write, local calendar date
};

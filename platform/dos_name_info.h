// What a DOS name stands for on the host now, as the DOS file services
// (dos_file.h) and the hosts beneath them (host_file.h) both speak of it.
#pragma once
#include <cstdint>
#include <string>

struct DosNameInfo {
  std::string hostPath;    // the host path the name maps to
  bool exists = false;
  bool directory = false;
  bool regular = false;    // a regular file, not a device or a pipe
  bool readOnly = false;   // the DOS read-only attribute
  bool link = false;       // the last part is a symbolic link (a reparse point)
  int64_t links = 1;       // hard links to the file
  int64_t size = 0;
  int year = 0, month = 0, day = 0;  // last write, local calendar date
};

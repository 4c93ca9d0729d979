// What a look for other holders of an open file found, as the file services
// (dos_file.h) and the hosts beneath them (host_file.h) both speak it.
#pragma once
#include <cstdint>

enum class FileHolders : uint8_t {
  None,     // proven: no other open of the file anywhere on this host
  Others,   // another open, lock or share mode of the file was seen
  Unknown,  // none was seen, but this account cannot prove there is none
};

// The access modes of a DOS open, as the file services (dos_file.h) and the
// hosts beneath them (host_file.h) both take them.
#pragma once
#include <cstdint>

constexpr uint8_t kDosRead = 0;
constexpr uint8_t kDosWrite = 1;
constexpr uint8_t kDosReadWrite = 2;

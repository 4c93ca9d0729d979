// One entry a directory search finds, as the search (dir_search.h) and the
// hosts beneath it (host_dir.h) both speak of it.
#pragma once
#include <cstdint>
#include <string>

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

struct DirEntry {
  std::string Name;  // the host spelling, without directory
  uint8_t Attr = 0;
  int32_t Size = 0;
};

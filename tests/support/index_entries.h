// Index entries to fill the pages of a fixture database or a journal with.
#pragma once
#include <string>
#include <vector>

// An entry of keyLen + 9 bytes (key, record number, page pointer) whose
// bytes tell it from the entry of any other seed less than 256 away.
inline std::string IndexEntry(int keyLen, int seed) {
  std::string e;
  for (int i = 0; i < keyLen + 9; ++i) e.push_back(static_cast<char>((seed * 31 + i * 7 + 1) & 0xFF));
  return e;
}

// `count` entries, of the seeds seed to seed + count - 1.
inline std::vector<std::string> IndexEntries(int keyLen, int count, int seed) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(IndexEntry(keyLen, seed + i));
  return v;
}

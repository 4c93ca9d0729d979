// Builds user databases (data, index and dialog files) from plain
// descriptions, for the tests, the demo and the benchmarks. Every number is
// packed little-endian byte by byte, as the engine reads it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Little-endian packing into a byte string.
void PutLE16(std::string& out, int32_t v);
void PutLE32(std::string& out, int64_t v);
// Writes 4 little-endian bytes at `offset` of `out` (grown as needed).
void SetLE32At(std::string& out, std::size_t offset, int64_t v);

struct FixturePage {
  int32_t pageNr = 1;                 // row of the index file, 1 and up
  int32_t headerLong = 0;
  std::vector<std::string> entries;   // each KeyLen + 9 bytes, packed
};

struct FixtureIndex {
  int keyLen = 10;                    // RecLen = 6 + 62 * (keyLen + 9)
  int32_t recLenOverride = 0;         // nonzero: written as RecLen instead
  int32_t firstFree = 0, freeCount = 0, allocCount = 0;
  int32_t hdrLong16 = 0;
  uint8_t hdrByte20 = 0;
  uint8_t reserved21 = 0;
  int32_t hdrLong22 = 0;
  std::vector<FixturePage> pages;
};

struct FixtureUser {
  std::string name;                   // stored at offset 5 with its length at 4
  int32_t link = 0;                   // bytes 0 to 3 (the free-chain link)
  int nameLengthOverride = -1;        // >= 0: written as the length byte
  // Markers for ChainFreedRecords and the description parser; they write
  // nothing themselves.
  bool deleted = false;
  bool explicitLink = false;
};

struct FixtureDb {
  int32_t recLen = 1024;
  int32_t firstFree = 0, freeCount = 0, allocCount = 0;
  int32_t numKeysOverride = -999;     // else the number of indexes
  uint8_t indexSuspect = 0;
  uint8_t reserved21 = 0;
  int32_t reserved22 = 0;
  std::vector<FixtureUser> users;     // records 1, 2, ...
  std::vector<FixtureIndex> indexes;
  int extraIndexRows = 0;             // empty rows beyond the highest page
};

// Whole file images. The data file is record 0 (the 26-byte header, padded
// to RecLen) and then one record per user; with a RecLen below 26 record 1
// starts inside the header and its bytes win there. The index file has
// max page number + 1 + extraIndexRows rows. Positions beyond the signed
// 32-bit range or negative page numbers throw std::invalid_argument.
std::string BuildDataFile(const FixtureDb& db);
std::string BuildIndexFile(const FixtureDb& db);
// Page record length of an index: 6 + 62 * (keyLen + 9).
int32_t PageRecLen(int keyLen);
// Puts every user marked deleted on the data file's chain of freed records,
// in ascending record order: FirstFree is the lowest, each link names the
// next one, the last holds -1; FreeCount counts them.
void ChainFreedRecords(FixtureDb* db);

// A dialog file, record by record; it starts with its filler byte.
struct DialogBuilder {
  std::string bytes = std::string(1, '\x1A');
  // A dialog page record: kind n = entries.size(), key number, entries
  // (packed), page number and HeaderLong.
  DialogBuilder& Page(int keyNr, int32_t pageNr, int32_t headerLong,
                      const std::vector<std::string>& entries);
  // A dialog header record for key K with its 26-byte header image and the
  // previous free head (-2 when nothing was freed).
  DialogBuilder& Header(int keyNr, const std::string& image26, int32_t previousFreeHead);
  DialogBuilder& End();
  DialogBuilder& Raw(const std::string& raw);
};
// A 26-byte header image from its fields.
std::string HeaderImage(int32_t firstFree, int32_t freeCount, int32_t allocCount,
                        int32_t recLen, int32_t long16, uint8_t byte20, int32_t long22);

// Writes hostBase + ".DAT" / ".IX" (when the database has indexes).
void WriteFixtureDb(const FixtureDb& db, const std::string& hostBase);
void WriteFileBytes(const std::string& hostPath, const std::string& bytes);
// The whole file, or "" when it cannot be opened.
std::string ReadFileBytes(const std::string& hostPath);

// Parses the readable description the fixture tool takes (format in
// tools/README.md) into a database and a dialog file image ("" when none).
bool ParseFixtureDescription(const std::string& text, FixtureDb* db, std::string* dialog,
                             std::string* error);

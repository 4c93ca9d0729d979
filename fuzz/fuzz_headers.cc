// The data and index headers through the core open: the input is split
// into a data file and an index file (two bytes, little-endian, give the
// data file's length; the rest is the index file). An open Fileblock is
// then looked up by name, compared with a plain reading of its records
// one by one, and closed.
#include <cstring>
#include <string>

#include "driver/lookup.h"
#include "engine/core_open.h"
#include "engine/engine.h"
#include "engine/fileblock.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterScratch();
  EngineInit(false);
  std::size_t dataLen = size >= 2 ? static_cast<std::size_t>(data[0] | (data[1] << 8)) : 0;
  const uint8_t* rest = size >= 2 ? data + 2 : data;
  const std::size_t restLen = size >= 2 ? size - 2 : size;
  if (dataLen > restLen) dataLen = restLen;
  fuzz::WriteHostFile("allusers.DAT", rest, dataLen);
  fuzz::WriteHostFile("allusers.IX", rest + dataLen, restLen - dataLen);

  static UserDatabase db;
  db.Handle = nullptr;
  OpenFileblockCore(db.Handle, "allusers", 2);
  if (!EngineOk) {
    fuzz::Require(db.Handle == nullptr, "a failed open set the variable");
    fuzz::Require(EngineError != 0, "a failed open without a code");
  } else {
    const Fileblock& fb = *db.Handle;
    fuzz::Require(fb.NumKeys >= 0 && fb.NumKeys <= kMaxKeys, "key count out of range");
    int64_t row = 0;
    for (int i = 1; i <= fb.NumKeys; ++i) {
      const KeyDescriptor& k = *fb.Keys[i];
      fuzz::Require(k.KeyLen >= 1 && k.KeyLen <= kMaxKeyLen, "key length out of range");
      fuzz::Require(k.RecLen == 6 + 62 * (k.KeyLen + 9), "page record length not derived");
      fuzz::Require(k.SlotOffset == row, "slot offset not the sum of the slots before");
      row += k.RecLen;
    }
    fuzz::Require(fb.RowLen == row, "row length not the sum of the slots");
    const int32_t recLen = fb.Keys[0]->RecLen;
    // The run's lookup, on a record length the run accepts.
    if (recLen >= 5 && recLen <= kRecordBufferSize) {
      // From record 1 on: the header record names nobody.
      const std::string name = "JOHN SMITH";
      const std::size_t len = static_cast<std::size_t>(recLen);
      int32_t expected = kNoUserNumber;
      for (std::size_t at = len; at + len <= dataLen; at += len) {
        const std::size_t length = rest[at + 4];
        if (5 + length <= len && length == name.size() && std::memcmp(rest + at + 5, name.data(), length) == 0) {
          expected = static_cast<int32_t>(at / len);
          break;
        }
      }
      fuzz::Require(FindUserNumber(db, name) == expected, "the lookup differs from reading record by record");
    }
    const int8_t numKeys = fb.NumKeys;
    CloseFileblock(db.Handle);
    fuzz::Require(EngineOk, "the close of a sound open failed");
    fuzz::Require(db.Handle == nullptr, "the close left the variable set");

    // The close rewrites the data file's header as read, with the key count
    // in four bytes and IndexSuspect 0; where records are shorter than the
    // header, record 1's bytes stay. Nothing else of either file changes.
    std::string wanted(reinterpret_cast<const char*>(rest), dataLen);
    const std::size_t owned = recLen > 0 && recLen < 21 ? static_cast<std::size_t>(recLen) : 21;
    for (std::size_t i = 16; i < 21; ++i) {
      const char b = i == 16 ? static_cast<char>(numKeys) : '\0';
      if (i < owned) wanted[i] = b;
    }
    fuzz::Require(fuzz::ReadHostPrefix("allusers.DAT", dataLen + 1) == wanted,
                  "the close wrote more than the data file's header");
    fuzz::Require(fuzz::ReadHostPrefix("allusers.IX", restLen - dataLen + 1) ==
                      std::string(reinterpret_cast<const char*>(rest + dataLen), restLen - dataLen),
                  "the close changed the index file");
  }
  fuzz::RequireClean(0);
  return 0;
}

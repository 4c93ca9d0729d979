#include "engine/headers.h"

#include <cstdint>
#include <cstring>

#include "engine/fileblock.h"
#include "engine/le_bytes.h"
#include "engine/status.h"

namespace {

// Bytes 0 to 20 belong to the engine in both kinds of header; byte 21 is
// reserved and stays as it is on disk.
constexpr int32_t kOwnedHead = kReservedAt;

// The one writing of the layout, DecodeHeader's counterpart: the whole
// image of header keyNr, the reserved byte 0. For key 0 the key count goes
// over bytes 16 to 19.
void EncodeHeader(const KeyDescriptor& k, int keyNr, int8_t numKeys, uint8_t indexSuspect,
                  uint8_t* image) {
  std::memset(image, 0, kHeaderSize);
  StoreLE32(image + kFirstFreeAt, k.FirstFree);
  StoreLE32(image + kFreeCountAt, k.FreeCount);
  StoreLE32(image + kAllocCountAt, k.AllocCount);
  StoreLE32(image + kRecLenAt, k.RecLen);
  if (keyNr == 0) {
    StoreLE32(image + kKeyCountAt, numKeys);
    image[kIndexSuspectAt] = indexSuspect;
  } else {
    StoreLE32(image + kHdrLong16At, k.HdrLong16);
    image[kHdrByte20At] = k.HdrByte20;
    StoreLE32(image + kHdrLong22At, k.HdrLong22);
  }
}

}  // namespace

void DecodeHeader(const uint8_t* image, int keyNr, KeyDescriptor& into, int8_t* numKeys,
                  uint8_t* indexSuspect) {
  into.FirstFree = LoadLE32(image + kFirstFreeAt);
  into.FreeCount = LoadLE32(image + kFreeCountAt);
  into.AllocCount = LoadLE32(image + kAllocCountAt);
  into.RecLen = LoadLE32(image + kRecLenAt);
  if (keyNr == 0) {
    // The key count is byte 16 alone; bytes 17 to 19 are not read.
    *numKeys = static_cast<int8_t>(image[kKeyCountAt]);
    if (indexSuspect) *indexSuspect = image[kIndexSuspectAt];
  } else {
    into.HdrLong16 = LoadLE32(image + kHdrLong16At);
    into.HdrByte20 = image[kHdrByte20At];
    into.HdrLong22 = LoadLE32(image + kHdrLong22At);
  }
}

void ReadHeader(Fileblock& fb, int keyNr, KeyDescriptor& into, uint8_t* indexSuspect) {
  ResetEngineStatus();
  uint8_t image[kHeaderSize] = {};
  if (keyNr == 0) {
    FileReadAt(fb.DataFile, 0, kHeaderSize, image);
  } else {
    FileReadAt(fb.IndexFile, into.SlotOffset, kHeaderSize, image);
  }
  if (!EngineOk) return;
  std::memcpy(into.HeaderSeen, image, sizeof image);
  DecodeHeader(image, keyNr, into, &fb.NumKeys, indexSuspect);
}

int32_t DataHeaderImage(const Fileblock& fb, uint8_t indexSuspect, uint8_t* image) {
  const KeyDescriptor& k = *fb.Keys[0];
  EncodeHeader(k, 0, fb.NumKeys, indexSuspect, image);
  // With records shorter than the owned bytes, record 1 begins inside
  // them, and its bytes are not the header's to overwrite.
  return k.RecLen > 0 && k.RecLen < kOwnedHead ? k.RecLen : kOwnedHead;
}

void WriteHeader(Fileblock& fb, int keyNr, uint8_t indexSuspect) {
  ResetEngineStatus();
  if (!fb.Keys || keyNr < 0 || (keyNr > 0 && keyNr > fb.NumKeys) || !fb.Keys[keyNr]) {
    EngineFail(kErrInternal);
    return;
  }
  uint8_t image[kHeaderSize] = {};
  if (keyNr == 0) {
    const int32_t owned = DataHeaderImage(fb, indexSuspect, image);
    FileWriteAt(fb.DataFile, 0, owned, image);
    if (EngineOk) std::memcpy(fb.Keys[0]->HeaderSeen, image, static_cast<std::size_t>(owned));
    return;
  }
  const KeyDescriptor& k = *fb.Keys[keyNr];
  EncodeHeader(k, keyNr, 0, 0, image);
  FileWriteAt(fb.IndexFile, k.SlotOffset, kOwnedHead, image);
  if (!EngineOk) return;
  const int64_t tail = static_cast<int64_t>(k.SlotOffset) + kHdrLong22At;
  if (tail > INT32_MAX) {
    EngineFail(kErrWrite);
    return;
  }
  FileWriteAt(fb.IndexFile, static_cast<int32_t>(tail), kHeaderSize - kHdrLong22At,
              image + kHdrLong22At);
  if (!EngineOk) return;
  uint8_t* seen = fb.Keys[keyNr]->HeaderSeen;
  std::memcpy(seen, image, kOwnedHead);
  std::memcpy(seen + kHdrLong22At, image + kHdrLong22At, kHeaderSize - kHdrLong22At);
}

void IndexHeaderImage(const Fileblock& fb, int keyNr, uint8_t* image) {
  EncodeHeader(*fb.Keys[keyNr], keyNr, 0, 0, image);
}

bool HeaderHoldsOwned(const uint8_t* a, const uint8_t* b, int keyNr, int32_t owned) {
  if (keyNr == 0) return std::memcmp(a, b, static_cast<std::size_t>(owned)) == 0;
  return std::memcmp(a, b, kOwnedHead) == 0 &&
         std::memcmp(a + kHdrLong22At, b + kHdrLong22At, kHeaderSize - kHdrLong22At) == 0;
}

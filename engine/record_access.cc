#include "engine/engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "engine/file_layer.h"
#include "engine/fileblock.h"
#include "engine/open_list.h"
#include "engine/requires.h"
#include "engine/status.h"

int32_t FileblockRecLen(const Fileblock& fb) {
  ENGINE_REQUIRES(IsOpenFileblock(&fb));
  return fb.Keys[0]->RecLen;
}

void ReadRecord(Fileblock& fb, int32_t recNr, void* buffer) {
  ENGINE_REQUIRES(IsOpenFileblock(&fb));
  ResetEngineStatus();
  const int32_t recLen = fb.Keys[0]->RecLen;
  // The product can leave 32 bits; such a record cannot be in the file, and a
  // wrapped position would read some other record.
  const int64_t position = static_cast<int64_t>(recNr) * recLen;
  if (recLen < 0 || position < 0 || position > std::numeric_limits<int32_t>::max()) {
    EngineFail(kErrRead);
    return;
  }
  FileReadAt(fb.DataFile, static_cast<int32_t>(position), recLen, buffer);
}

namespace {

// `count` records from `first` with one ReadRecord each; stops at the first
// that fails, whose status stays.
int32_t ReadOneByOne(Fileblock& fb, int32_t first, int32_t count, unsigned char* buffer) {
  const int32_t recLen = fb.Keys[0]->RecLen;
  for (int32_t i = 0; i < count; ++i) {
    ReadRecord(fb, first + i, buffer + static_cast<std::size_t>(i) * static_cast<std::size_t>(recLen));
    if (!EngineOk) return i;
  }
  return count;
}

}  // namespace

int32_t ReadRecords(Fileblock& fb, int32_t first, int32_t count, void* buffer) {
  ENGINE_REQUIRES(IsOpenFileblock(&fb));
  ResetEngineStatus();
  if (count <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const int32_t recLen = fb.Keys[0]->RecLen;
  // Records that do not fit a piece, and the odd numbers ReadRecord refuses
  // by itself, go one by one.
  if (recLen <= 0 || recLen > kFilePiece || first < 0) return ReadOneByOne(fb, first, count, out);
  // A text-file error left pending fails the first record, as it would fail
  // ReadRecord; from here on a failed read is DOS's.
  if (CheckPendingIo()) return 0;
  // Record n can be read only when it ends within the 32-bit file range.
  const int64_t fitting = std::numeric_limits<int32_t>::max() / recLen - static_cast<int64_t>(first);
  const int32_t wanted = static_cast<int32_t>(std::clamp<int64_t>(fitting, 0, count));
  const int32_t perPiece = kFilePiece / recLen;
  int32_t done = 0;
  while (done < wanted) {
    const int32_t n = std::min(perPiece, wanted - done);
    unsigned char* at = out + static_cast<std::size_t>(done) * static_cast<std::size_t>(recLen);
    const int32_t bytes = n * recLen;
    uint16_t got = 0;
    FileSeek(fb.DataFile, (first + done) * recLen);
    if (EngineOk) FileRead(fb.DataFile, at, static_cast<uint16_t>(bytes), got);
    if (!EngineOk) {
      const int32_t again = ReadOneByOne(fb, first + done, n, at);
      done += again;
      if (again < n) return done;
      continue;
    }
    done += got / recLen;
    if (got < bytes) {
      // The file ends within this piece: the record it cuts or leaves out
      // is the first that cannot be read.
      EngineFail(kErrRead);
      return done;
    }
  }
  if (done < count) EngineFail(kErrRead);
  return done;
}

void ResetKeyPosition(Fileblock& fb, int16_t keyNr) {
  ENGINE_REQUIRES(IsOpenFileblock(&fb));
  ResetEngineStatus();
  if (keyNr < 1 || keyNr > fb.NumKeys) {
    EngineFail(kErrInvalidKey);
    return;
  }
  KeyDescriptor& key = *fb.Keys[keyNr];
  key.PosState = SequentialPosition::None;
  key.PosReset = true;
}

void AdviseFileblock([[maybe_unused]] Fileblock& fb, int16_t) {
  ENGINE_REQUIRES(IsOpenFileblock(&fb));
  ResetEngineStatus();
}

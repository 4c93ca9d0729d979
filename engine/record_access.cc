#include "engine/record_access.h"

#include <cstdint>
#include <limits>

#include "engine/file_layer.h"
#include "engine/status.h"

int32_t FileblockRecLen(const Fileblock& fb) { return fb.Keys[0]->RecLen; }

void ReadRecord(Fileblock& fb, int32_t recNr, void* buffer) {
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

void ResetKeyPosition(Fileblock& fb, int16_t keyNr) {
  ResetEngineStatus();
  if (keyNr < 1 || keyNr > fb.NumKeys) {
    EngineFail(kErrInvalidKey);
    return;
  }
  KeyDescriptor& key = *fb.Keys[keyNr];
  key.PosState = 0;
  key.PosReset = true;
}

void AdviseFileblock(Fileblock&, int16_t) { ResetEngineStatus(); }

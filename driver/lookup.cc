#include "driver/lookup.h"

#include <cstring>

#include "engine/engine.h"
#include "platform/delay.h"

namespace {

// The BBS may hold the database for a moment; about a second in all.
constexpr int kOpenAttempts = 5;
constexpr int kOpenPauseMs = 250;

// Offsets within a User record.
constexpr int kNameLengthOffset = 4;
constexpr int kNameOffset = kMinRecordLength;

}  // namespace

bool OpenUserDatabase(UserDatabase& db, const std::string& userDbDir) {
  const std::string name = userDbDir + "allusers";
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    // Every record is read whole into the one record buffer, and a record
    // too short for the name's length byte cannot name anybody. Such a
    // database is refused before its journal is replayed: it stays as it is.
    OpenFileblockWithin(db.Handle, name, kMinRecordLength, kRecordBufferSize);
    if (EngineOk) {
      AdviseFileblock(*db.Handle, 1);
      return true;
    }
    if (EngineError == kErrRecLen) return false;  // waiting will not change it
    if (attempt < kOpenAttempts) Delay(kOpenPauseMs);
  }
  return false;
}

int32_t FindUserNumber(UserDatabase& db, const std::string& callerName) {
  Fileblock& fb = *db.Handle;
  ResetKeyPosition(fb, 1);
  const int32_t recLen = FileblockRecLen(fb);
  // Record 0 is the header record: its bytes can read as a short name (an
  // empty one whenever FreeCount's low byte is 0), but it names nobody.
  for (int32_t n = 1;; ++n) {
    ReadRecord(fb, n, db.Record);
    if (!EngineOk) return kNoUserNumber;
    const std::size_t length = db.Record[kNameLengthOffset];
    // A length byte that reaches past the record holds no name.
    if (kNameOffset + static_cast<int32_t>(length) <= recLen && length == callerName.size() &&
        std::memcmp(db.Record + kNameOffset, callerName.data(), length) == 0) {
      return n;
    }
    if (n == INT32_MAX) return kNoUserNumber;
  }
}

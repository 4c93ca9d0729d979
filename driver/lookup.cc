#include "driver/lookup.h"

#include <cstdio>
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

// A length byte that reaches past the record holds no name. Names often
// share their start ("CALLER 0012", "JOHN SMITH" and "JOHN SMYTHE"): the
// last character is tested first, which turns most records away at once.
bool HoldsName(const uint8_t* record, int32_t recLen, const std::string& name) {
  const std::size_t length = record[kNameLengthOffset];
  if (kNameOffset + static_cast<int32_t>(length) > recLen || length != name.size()) return false;
  if (length == 0) return true;
  const uint8_t* stored = record + kNameOffset;
  return stored[length - 1] == static_cast<uint8_t>(name[length - 1]) &&
         std::memcmp(stored, name.data(), length - 1) == 0;
}

// Says what the database's open or close left to another program, each
// kind once a run.
void SayLeftToOthers(UserDatabase& db, LeftToOthers left) {
  const char* line = nullptr;
  switch (left) {
    case LeftToOthers::No:
      return;
    case LeftToOthers::InUse:
      line = kDatabaseInUseLine;
      break;
    case LeftToOthers::HeaderChanged:
      line = kDatabaseChangedLine;
      break;
    case LeftToOthers::Stopped:
      line = kDatabaseReplayStoppedLine;
      break;
    case LeftToOthers::Outgrown:
      line = kJournalOutgrownLine;
      break;
  }
  const unsigned bit = 1u << static_cast<unsigned>(left);
  if (db.LeftSaid & bit) return;
  db.LeftSaid |= bit;
  std::fputs(line, stderr);
  std::fflush(stderr);
}

}  // namespace

std::string UserDatabaseName(const std::string& userDbDir) { return userDbDir + "allusers"; }

bool OpenUserDatabase(UserDatabase& db, const std::string& userDbDir) {
  const std::string name = UserDatabaseName(userDbDir);
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    // Every record is read whole into the one record buffer, and a record
    // too short for the name's length byte cannot name anybody. Such a
    // database is refused before its journal is replayed: it stays as it is.
    OpenFileblockWithin(db.Handle, name, kMinRecordLength, kRecordBufferSize);
    if (EngineOk) {
      SayLeftToOthers(db, FileblockLeftToOthers(*db.Handle));
      // Said only where a journal was replayed: a look is made only then.
      if (FileblockLookUnproven(*db.Handle) && FileblockLeftToOthers(*db.Handle) == LeftToOthers::No) {
        std::fputs(kHoldersUnprovenLine, stderr);
        std::fflush(stderr);
      }
      AdviseFileblock(*db.Handle, 1);
      return true;
    }
    if (EngineError == kErrRecLen) return false;  // waiting will not change it
    if (attempt < kOpenAttempts) Delay(kOpenPauseMs);
  }
  return false;
}

bool CloseUserDatabase(UserDatabase& db) {
  LeftToOthers left = LeftToOthers::No;
  CloseFileblock(db.Handle, &left);
  const bool closed = EngineOk;
  SayLeftToOthers(db, left);
  return closed;
}

int32_t FindUserNumber(UserDatabase& db, const std::string& callerName) {
  Fileblock& fb = *db.Handle;
  ResetKeyPosition(fb, 1);
  const int32_t recLen = FileblockRecLen(fb);
  // Record 0 is the header record: its bytes can read as a short name (an
  // empty one whenever FreeCount's low byte is 0), but it names nobody.
  const int32_t perRead = kLookupReadBytes / recLen;
  for (int32_t first = 1;; first += perRead) {
    // Fewer records than asked for: the one after them could not be read.
    const int32_t got = ReadRecords(fb, first, perRead, db.Records);
    for (int32_t i = 0; i < got; ++i) {
      if (HoldsName(db.Records + static_cast<std::size_t>(i) * static_cast<std::size_t>(recLen), recLen,
                    callerName)) {
        return first + i;
      }
    }
    if (got < perRead) return kNoUserNumber;
  }
}

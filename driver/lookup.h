// The user database: its open, the caller lookup, its record buffer.
#pragma once
#include <cstdint>
#include <string>

#include "engine/engine.h"

// The longest record the lookup takes: the record buffer of the DOS
// program, kept so that the same databases are refused.
constexpr int kRecordBufferSize = 4870;
// The lookup reads the data file in positioned reads of this many bytes of
// whole records: the largest piece one DOS read moves.
constexpr int kLookupReadBytes = 65520;
// FindUserNumber's result when no record names the caller.
constexpr int32_t kNoUserNumber = -1;

struct UserDatabase {
  Fileblock* Handle = nullptr;  // null while closed
  uint8_t Records[kLookupReadBytes] = {};  // the records of one read
};

// The shortest record the lookup can use: one that holds the name's length
// byte. The longest is the record buffer.
constexpr int32_t kMinRecordLength = 5;
// The user database's Fileblock name: "allusers" in userDbDir (already
// ending in a backslash).
std::string UserDatabaseName(const std::string& userDbDir);
// Opens the user database of userDbDir, with a few
// retries. False when every attempt failed, or at once when the record
// length does not fit the record buffer (nothing of the database is
// touched then).
bool OpenUserDatabase(UserDatabase& db, const std::string& userDbDir);
// The lowest record number from 1 whose name equals `callerName` exactly,
// or kNoUserNumber; record 0, the header record, is no User record. Reads
// the data file afresh at each lookup, many records a read; the lookup ends
// at the first record that cannot be read.
int32_t FindUserNumber(UserDatabase& db, const std::string& callerName);

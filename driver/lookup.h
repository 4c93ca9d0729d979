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

// Standard error's lines for a database another program holds, or whose
// header it changed during the run. Each is said once a run.
constexpr const char* kDatabaseInUseLine =
    "lostline: the user database is in use by another program; it was read, not changed\n";
constexpr const char* kDatabaseChangedLine =
    "lostline: another program changed the user database during the run; its header was left as "
    "that program wrote it\n";

constexpr const char* kDatabaseReplayStoppedLine =
    "lostline: another program took up the user database during the journal's replay; the replay "
    "stopped there and the journal was left for the next run\n";
// The words of --check and of standard error alike.
constexpr const char* kJournalOutgrownWords =
    "a journal that the database has outgrown is left for the board: replaying it would undo what "
    "the nodes wrote since";
constexpr const char* kJournalOutgrownLine =
    "lostline: a journal that the database has outgrown is left for the board: replaying it would "
    "undo what the nodes wrote since\n";
// Where a journal is replayed and no look could prove that no node holds
// the files (an account that may take no lease on them).
constexpr const char* kHoldersUnprovenWords =
    "this account cannot tell whether a node holds the database's files: run LOSTLINE as the files' "
    "owner, or while the nodes are idle";
constexpr const char* kHoldersUnprovenLine =
    "lostline: the journal was replayed, but whether a node held the database's files could not be "
    "told: run LOSTLINE as the files' owner, or while the nodes are idle\n";

struct UserDatabase {
  Fileblock* Handle = nullptr;  // null while closed
  // The lines on what was left to another program written so far, one bit
  // per LeftToOthers value: each is said once a run.
  unsigned LeftSaid = 0;
  // The records of one read; only what a read filled is looked at, so the
  // 64 KiB are not zeroed at start-up. On a cache line of its own: the
  // kernel copies the reads into it faster.
  alignas(64) uint8_t Records[kLookupReadBytes];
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
// When another program holds the database, it is opened all the same, to
// be read and not changed, and standard error says so.
bool OpenUserDatabase(UserDatabase& db, const std::string& userDbDir);
// Closes the database (CloseFileblock), saying on standard error what it
// left to another program. False when the close failed.
bool CloseUserDatabase(UserDatabase& db);
// The lowest record number from 1 whose name equals `callerName` exactly,
// or kNoUserNumber; record 0, the header record, is no User record. Reads
// the data file afresh at each lookup, many records a read; the lookup ends
// at the first record that cannot be read.
int32_t FindUserNumber(UserDatabase& db, const std::string& callerName);

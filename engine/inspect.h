// Read-only inspection of a Fileblock: what its files hold and what the
// normal-mode open (OpenFileblock) would report, found without replaying,
// writing, creating or deleting anything. Every file is opened for reading
// only and closed again.
#pragma once
#include <cstdint>
#include <string>

#include "engine/fileblock.h"

struct DialogInspection {
  bool Found = false;           // a dialog file exists
  int64_t Size = 0;             // its length in bytes
  bool Read = false;            // its records were walked (the core open's checks passed)
  int32_t CompleteRecords = 0;  // page and header records read whole, before the end record,
                                // the end of the file or a record the replay refuses
  bool EndRecord = false;       // the records end with a dialog end record
  bool CutShort = false;        // the file ends inside a record
  bool Refused = false;         // the replay would refuse a record (10180)
};

struct FileblockInspection {
  // The DOS names the open uses, and the host paths they map to ("" when a
  // directory on the way is missing).
  std::string DataName, IndexName, DialogName;
  std::string DataHostPath, IndexHostPath, DialogHostPath;
  bool DataFound = false;
  bool IndexFound = false;
  int64_t DataSize = 0;
  int64_t IndexSize = 0;
  // The data-file header, read on its own so that it is known also when the
  // open would refuse it.
  bool HeaderRead = false;
  int32_t RecLen = 0;
  int8_t NumKeys = 0;
  uint8_t IndexSuspect = 0;
  // Whole records in the data file, record 0 (the header) included; 0 when
  // the record length is not positive.
  int64_t RecordCount = 0;
  DialogInspection Dialog;
  // The code OpenFileblock would end with; 0 when it would open.
  int16_t OpenError = 0;
};

// Inspects Fileblock `name` (cut to 128 characters, as the open takes it)
// for OpenFileblockWithin(name, minRecLen, maxRecLen); INT32_MIN and
// INT32_MAX stand for OpenFileblock.
// When the open would succeed, `var` (null on entry) points afterwards to a
// Fileblock record in the open-Fileblock list whose data and index files are
// open for reading only; its descriptors hold the header images a replay
// would apply. ReadRecord on it reads the records as they are on disk (a
// replay changes no more of them than the freed-record links in bytes 0 to
// 3). Otherwise `var` stays null. The engine status is left reset.
void InspectFileblock(const std::string& name, int32_t minRecLen, int32_t maxRecLen,
                      FileblockInspection* out, Fileblock*& var);

// Closes a Fileblock from InspectFileblock: takes it out of the
// open-Fileblock list, closes its files and frees it. Writes nothing; `var`
// ends null.
void CloseInspectedFileblock(Fileblock*& var);

// Replay of a Fileblock's dialog file into its data and index files.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"

constexpr int16_t kDialogHeaderKind = 1000;
constexpr int16_t kDialogEndKind = 2000;
constexpr int32_t kNoFreedHead = -2;
constexpr uint8_t kDialogFiller = 0x1A;

void RecoverFileblock(Fileblock& fb);
void ReplayDialogFile(Fileblock& fb);
void ReplayPageRecord(Fileblock& fb, int16_t entryCount);
void ReplayHeaderRecord(Fileblock& fb);
void LinkFreed(Fileblock& fb, int32_t n, int16_t keyNr);
void FlushDataFile(Fileblock& fb);
void CommitDataFile(Fileblock& fb);
void CommitIndexFile(Fileblock& fb);
void EmptyDialogFile(Fileblock& fb);

// The replay's checks of one record before anything of it is applied; the
// read-only inspection (inspect.h) makes the same ones.
constexpr int kDialogHeaderRest = 34;  // a header record behind its kind word
// Whether a dialog page record's key number names an index of fb.
bool DialogPageKeyFits(const Fileblock& fb, int keyNr);
// Whether page pageNr of index keyNr lies where a replayed page may go: not
// in the header row, within the 32-bit file range.
bool DialogPagePlaceFits(const Fileblock& fb, int keyNr, int32_t pageNr);
// Whether a dialog header record (the bytes behind its kind word) may be
// applied to fb as it stands: its key exists, the key count and the record
// length stay what the files have, and a freed unit can be chained. The
// index file counts as at least `indexLength` bytes long (0: as it is).
bool DialogHeaderRecordFits(const Fileblock& fb, const uint8_t* rest, int32_t indexLength = 0);
// Copies such a record's header image into its key's descriptor (for the
// data file also the key count); writes nothing.
void ApplyDialogHeaderImage(Fileblock& fb, const uint8_t* rest);

// Replay of a Fileblock's dialog file into its data and index files.
#pragma once
#include <cstdint>

#include "engine/dialog_reader.h"
#include "engine/fileblock.h"
#include "engine/pagestack.h"

// Replays the dialog file into the data and index files, then empties it to
// its filler byte, leaving it open at its end. A dialog file closed by its
// end record is followed by the data header's write (when needed) and
// commits of the data and index files; one cut short ends at its last
// complete record, which the commits make durable before it is emptied.
// On success: EngineOk true, EngineError 0.
// On failure: 10180 kErrRepair when a record is invalid, refers to what the
// Fileblock lacks, or cannot be applied: found by a walk over the whole
// file before anything is applied, so that nothing is (WalkDialogFile). A
// DOS failure while applying, or a failed commit, also gives 10180; the
// records before it stay applied. The dialog file is not emptied then. A
// failure to empty it leaves the code of that file operation.
// Another program: the database is compared with the dialog file first
// (CompareDialogWithDisk), and each write is made only while no other
// program holds one of the files and the header to be written is still
// what this run read (others.h). Otherwise fb is left to that program
// (fb.LeaveAlone, fb.Left: Outgrown before anything is applied, Stopped or
// HeaderChanged where the replay stopped), the dialog file is not emptied,
// and the status ends reset: what was applied stays, for the next open to
// replay again.
// REQUIRES: fb.DialogFile is open; a page pool exists for page records.
void RecoverFileblock(Fileblock& fb);
// Empties the dialog file (EmptyDialogFile) while it is still `walkedSize`
// bytes long and no other program holds one of fb's files; otherwise fb is
// left to that program (Stopped) and nothing is written. A failure leaves
// the code of the file operation.
void EmptyDialogFileOf(Fileblock& fb, int32_t walkedSize);
// Resets the status, drops `fb`'s page buffers unwritten and applies the
// records from byte 1 on. Ends with EngineOk true and EngineError 0 at an end
// record, 10070 at the end of the file (also inside a record), 10180 at an
// invalid kind word or a failed seek, or the code of a record that failed.
void ReplayDialogFile(Fileblock& fb);
// The rest of one page record (kind word `entryCount` already read through
// `r`), carried by the head buffer of the pool and written to its page with
// WritePage; the buffer is free again afterwards and keeps its place in the
// ring. Fails with 10180 without a pool, or for a key number or page number
// the Fileblock cannot hold (dialog_reader.h); a short read leaves 10070.
void ReplayPageRecord(Fileblock& fb, DialogReader& r, int16_t entryCount);
// The rest of one header record: links the freed unit into its chain when
// the record says one was freed, copies the header image into the key's
// descriptor and writes that header. Fails with 10180 for a key the
// Fileblock lacks or an image that changes the key count or RecLen; a
// short read leaves 10070. HeaderDirty ends false.
void ReplayHeaderRecord(Fileblock& fb, DialogReader& r);
// Puts unit n of key `keyNr` (data record n for key 0, page n of index K
// otherwise) at the head of that key's chain of freed units: writes the
// current FirstFree into the unit's first 4 bytes, then FirstFree := n and
// FreeCount + 1 (wrapping at 2147483647, as the count on disk); HeaderDirty
// := true. Fails with 10180 when the key does not exist or the unit does not
// lie whole inside its file as it stands and past the header; a failed
// write leaves its code and the chain as it was.
void LinkFreed(Fileblock& fb, int32_t n, int16_t keyNr);

// Reading a dialog file record by record. The replay applies what it reads
// and the read-only inspection walks the same records: both read through
// these steps, so both make the same checks in the same order.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"
#include "engine/layout.h"

// The kinds of dialog record. Every reader dispatches on this with a
// switch, so that a kind added here is a build error until each reader
// handles it.
enum class DialogRecordType { Page, Header, End, Invalid };

// What the kind word `kind` names.
DialogRecordType DialogKindType(int16_t kind);
// The whole length of a dialog record of kind word `kind`, the kind word
// included; a page record's entries are of index KeyLen `keyLen` (not used
// for the other kinds). 0 for an invalid kind.
int64_t DialogRecordLength(int16_t kind, int keyLen);

struct DialogReader {
  FileHandle* File = nullptr;
  int32_t Offset = 1;        // where the next read starts
  int32_t WholeEnd = 1;      // the end of the filler and the whole records read
  int32_t PageRecords = 0;   // page records read whole so far
  int64_t PageRecordsInFile = -1;  // whole page records of the whole file, up
                                   // to where the replay stops; -1 until counted
  int64_t IndexRows = -1;    // rows the index file reached into before the
                             // first page record was applied; -1 until then
};

// Places the reader behind the filler byte of `dialog`. Fails with 10180
// when the seek fails.
void StartDialogReader(DialogReader& r, FileHandle& dialog);

// Reads a kind word. A short read leaves 10070; an unknown kind comes back
// as Invalid with the status untouched (the caller fails it).
DialogRecordType ReadDialogKind(DialogReader& r, int16_t* kind);

// A page record's key field: the key number, checked against fb before its
// KeyLen sizes the rest of the record. Fails with 10180 for a key that names
// no index; a short read leaves 10070.
int ReadDialogPageKey(DialogReader& r, const Fileblock& fb);

// The rest of a page record of `entryCount` entries for index `keyNr`: the
// two bytes without meaning and the packed entries into `into`
// (2 + entryCount x PackedEntryLength(KeyLen) bytes), then the page number and its
// HeaderLong. Fails with 10180, before the page is applied, when the page
// lies in the header row, its write would pass 32-bit positions, or farther
// past the index file than the dialog file's page records could have
// allocated; a short read leaves 10070.
void ReadDialogPageRest(DialogReader& r, const Fileblock& fb, int keyNr, int entryCount,
                        uint8_t* into, int32_t* pageNr, int32_t* headerLong);

// What the header images a walk read say of one key's counts, beside the
// counts the Fileblock held before the walk applied any of them.
struct KeyImages {
  bool Written = false;  // the dialog file writes this key's header
  int32_t DiskAllocCount = 0;
  int32_t DiskFreeCount = 0;
  int32_t MaxAllocCount = 0;
  int32_t MinFreeCount = 0;
};

// What a walk over a whole dialog file found.
struct DialogWalk {
  KeyImages Keys[kMaxKeys + 1];  // by key number, for the records read whole
  int32_t CompleteRecords = 0;  // page and header records read whole, before the end record,
                                // the end of the file or a record the replay refuses
  bool EndRecord = false;       // the records end with a dialog end record
  bool Refused = false;         // the replay would refuse a record (10180), or DOS failed
  int32_t WholeEnd = 1;         // the end of the filler and the whole records read
};

// What a walk does with the header images it reads.
enum class HeaderImages { Leave, Apply };

// Reads the dialog file `dialog` from byte 1 through the replay's steps
// and checks, as far as the replay would go, writing nothing: the replay
// refuses a dialog file whose walk is refused before it applies anything,
// and the inspection reports what the walk found. With Apply, each header
// record's image goes into fb's descriptors as the replay would put it.
// The dialog file's position is left where the walk stopped; the status
// ends reset.
// REQUIRES: `dialog` is open.
void WalkDialogFile(Fileblock& fb, FileHandle& dialog, HeaderImages images, DialogWalk* out);

// Whether the database has outgrown the dialog file `walk` read: for a key
// whose header it writes, an AllocCount on disk above every image of it, a
// FreeCount more than one below every image, or, for the data file, more
// whole records in the file than the highest image's AllocCount allows
// (record 0 and AllocCount records). The first such key's numbers, or else
// the data file's (or the first written key's) when the dialog file writes
// one. Change times are not looked at: a dialog file written before the
// pages it repairs is older than them in the BBS's own order. A FileLength
// failure leaves the status set and compares no records.
DialogComparison CompareDialogWithDisk(const Fileblock& fb, const DialogWalk& walk);

// Where the write of such a page ends in the index file.
int64_t DialogPageEnd(const Fileblock& fb, int keyNr, int entryCount, int32_t pageNr);

// The kDialogHeaderRest bytes behind a header record's kind word, checked with
// DialogHeaderRecordFits; *linkPosition gets where a freed unit's link goes.
// Fails with 10180 for a record that may not be applied; a short read
// leaves 10070.
void ReadDialogHeaderRest(DialogReader& r, const Fileblock& fb, uint8_t* rest,
                          int32_t indexLength, int32_t* linkPosition);

// Whether a dialog header record (the bytes behind its kind word) may be
// applied to fb as it stands: its key exists, the key count and the record
// length stay what the files have, and a freed unit can be chained. The
// index file counts as at least `indexLength` bytes long (0: as it is).
bool DialogHeaderRecordFits(const Fileblock& fb, const uint8_t* rest, int32_t indexLength,
                            int32_t* linkPosition);

// The key number of a header record (the bytes behind its kind word).
int DialogHeaderKey(const uint8_t* rest);
// The unit such a record frees when it frees one: its image's FirstFree.
int32_t DialogFreedUnit(const uint8_t* rest);
// The previous free head of such a record.
int32_t DialogPreviousHead(const uint8_t* rest);
// Copies such a record's header image into its key's descriptor (for the
// data file also the key count); writes nothing.
void ApplyDialogHeaderImage(Fileblock& fb, const uint8_t* rest);

// Where unit n of key K begins (data record n, or page n of index K) when
// it is a unit that exists: past the header and whole inside its file as it
// stands, the index file counted as at least `indexLength` long.
bool FreedUnitPosition(const Fileblock& fb, int32_t n, int keyNr, int32_t indexLength,
                       int32_t* position);

// The files of a Fileblock as they lie on disk, stated once: the header
// records, the index file's rows and pages, and the dialog file's records.
// Every reader and writer of these bytes takes its offsets and lengths from
// here. Numbers are little-endian, packed byte by byte (le_bytes.h);
// offsets and lengths are in bytes.
#pragma once
#include <cstdint>

// ---- The header record -----------------------------------------------------
// The first 26 bytes of the data file (record 0 begins with it), and of each
// index's slot in row 0 of the index file:
//
//          0          4          8           12       16          20  21  22          26
//          +----------+----------+-----------+--------+-----------+---+---+-----------+
//   data   | FirstFree| FreeCount| AllocCount| RecLen | key count | S | r | reserved  |
//   index  | FirstFree| FreeCount| AllocCount| RecLen | HdrLong16 | B | r | HdrLong22 |
//          +----------+----------+-----------+--------+-----------+---+---+-----------+
//
//   S: IndexSuspect; B: HdrByte20; r: reserved, never written. The data
//   file's key count is written over bytes 16 to 19 and read from byte 16
//   alone, as a signed byte. RecLen is a data record's length in the data
//   file, an index's page record length in the index file.
constexpr int kHeaderSize = 26;
constexpr int kFirstFreeAt = 0;
constexpr int kFreeCountAt = 4;
constexpr int kAllocCountAt = 8;
constexpr int kRecLenAt = 12;
constexpr int kKeyCountAt = 16;      // data file
constexpr int kIndexSuspectAt = 20;  // data file
constexpr int kHdrLong16At = 16;     // index
constexpr int kHdrByte20At = 20;     // index
constexpr int kReservedAt = 21;      // both
constexpr int kHdrLong22At = 22;     // index

// A freed data record, or a freed page, begins with the number of the next
// freed one (signed 32-bit): the chain that FirstFree starts.
constexpr int kLinkSize = 4;

// ---- The index file's rows and pages --------------------------------------
// Rows of RowLen bytes, one slot per index in index order, each slot its
// index's page record length long; row 0 holds the headers:
//
//            SlotOffset 0           SlotOffset RecLen(1)
//            v                      v
//   row 0    | header of index 1    | header of index 2    | ...
//   row n    | page n of index 1    | page n of index 2    | ...
//
// A page:
//
//          0        2            6           6+L         6+2L
//          +--------+------------+-----------+-----------+-- ... --+
//          | count  | HeaderLong | entry 1   | entry 2   |         |
//          +--------+------------+-----------+-----------+-- ... --+
//
//   count: the entries that follow (signed 16-bit, 0 to 62); HeaderLong: a
//   32-bit value carried as it is. On disk the entries lie back to back,
//   L = KeyLen + 9 bytes each, and a write covers 6 + count x L bytes; in a
//   page buffer each begins a cell of 39 bytes (pagestack.h).
constexpr int kPageEntryCountAt = 0;
constexpr int kPageHeaderLongAt = 2;
constexpr int kPageEntriesAt = 6;
constexpr int kPageSize = 62;   // the entries a page has room for
constexpr int kMaxKeyLen = 30;  // a key's length is 1 to 30
constexpr int kEntryBesideKey = 9;  // the bytes of an entry beside its key

// The length of an index entry as the disk packs it: its key and the bytes
// beside it (in the pages and the dialog file alike).
constexpr int PackedEntryLength(int keyLen) { return keyLen + kEntryBesideKey; }
// The page record length (RecLen) of an index of key length keyLen.
constexpr int PageRecordLength(int keyLen) { return kPageEntriesAt + kPageSize * PackedEntryLength(keyLen); }

// ---- The dialog file -------------------------------------------------------
//
//          0        1
//          +--------+----------+----------+-- ... --+-----+
//          | filler | record   | record   |         | end |
//          +--------+----------+----------+-- ... --+-----+
//
// The filler's value carries no meaning. Each record begins with its kind
// word (signed 16-bit): 1 to 62 a page record, whose kind is its entry count
// n; 1000 a header record; 2000 the end record, the kind word alone; any
// other is damage.
//
// Page record, 14 + n x L bytes (L = KeyLen + 9 of the page's index):
//
//          0      2     3       4      6                 6+nL     10+nL        14+nL
//          +------+-----+-------+------+-----------------+--------+------------+
//          | n    | key |   -   |  -   | n entries       | PageNr | HeaderLong |
//          +------+-----+-------+------+-----------------+--------+------------+
//
// Header record, 36 bytes:
//
//          0      2      4      6                          32               36
//          +------+------+------+--------------------------+----------------+
//          | 1000 |  -   | key  | header image (26 bytes)  | previous head  |
//          +------+------+------+--------------------------+----------------+
//
//   -: bytes without meaning, never applied. key: 0 the data file, 1 and up
//   an index (8 bits in a page record, 16 in a header record). The image
//   is laid out as the header record above. The previous head is that of
//   the key's chain of freed ones before the unit the image's FirstFree
//   names was freed, or -2 when the change freed nothing.
constexpr uint8_t kDialogFiller = 0x1A;
constexpr int32_t kDialogFirstRecordAt = 1;
constexpr int kDialogKindSize = 2;
constexpr int kDialogPageMaxKind = kPageSize;  // kinds 1 to 62 are page records
constexpr int16_t kDialogHeaderKind = 1000;
constexpr int16_t kDialogEndKind = 2000;

constexpr int kDialogPageKeyAt = 2;      // then a byte without meaning
constexpr int kDialogPageBlankAt = 4;    // two bytes without meaning
constexpr int kDialogPageEntriesAt = 6;
constexpr int kDialogPageBlankSize = kDialogPageEntriesAt - kDialogPageBlankAt;
// Behind the entries: the page number, then HeaderLong (signed 32-bit each).
constexpr int kDialogTrailerPageNrAt = 0;
constexpr int kDialogTrailerHeaderLongAt = 4;
constexpr int kDialogPageTrailer = 8;

constexpr int kDialogHeaderKeyAt = 4;
constexpr int kDialogHeaderImageAt = 6;
constexpr int kDialogHeaderPreviousAt = 32;
constexpr int kDialogHeaderLength = 36;
constexpr int kDialogHeaderRest = kDialogHeaderLength - kDialogKindSize;  // behind the kind word
constexpr int32_t kNoFreedHead = -2;

static_assert(kDialogHeaderImageAt + kHeaderSize == kDialogHeaderPreviousAt);
static_assert(kDialogHeaderPreviousAt + 4 == kDialogHeaderLength);
static_assert(PageRecordLength(1) == 626 && PageRecordLength(kMaxKeyLen) == 2424);

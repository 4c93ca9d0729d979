// The Fileblock record and its key descriptors, the engine's picture of an
// open Fileblock's files.
#pragma once
#include <cstdint>

#include "engine/engine.h"
#include "engine/file_layer.h"
#include "engine/layout.h"

constexpr int kMaxKeys = 100;

// Where the sequential reading of an index stands. This engine reads no
// index sequentially: the one state it sets, after the open and at
// ResetKeyPosition, is None, no key current.
enum class SequentialPosition : uint8_t { None = 0 };

// One per element of a Fileblock's Keys: the data file's header values
// (element 0) or an index's. The Hdr fields are an index header's bytes that
// this engine does not interpret: held as the open read them (or as a
// replayed header image gives them) and written back as held.
struct KeyDescriptor {
  int32_t HdrLong22 = 0;  // index header bytes 22 to 25, behind the reserved byte
  int32_t FirstFree = 0;
  int32_t FreeCount = 0;
  int32_t AllocCount = 0;
  int32_t RecLen = 0;     // a data record's length, or an index's page record length
  int32_t HdrLong16 = 0;  // index header bytes 16 to 19, where the data header has the key count
  uint8_t HdrByte20 = 0;  // index header byte 20, where the data header has IndexSuspect
  bool HeaderDirty = false;
  bool PosReset = false;
  uint8_t KeyLen = 0;
  int32_t SlotOffset = 0;  // where the index's slot begins within each row of the index file
  SequentialPosition PosState = SequentialPosition::None;
  // The header as this run last read or wrote it: it is written only while
  // the file still holds these bytes, so that what another program wrote
  // meanwhile stays.
  uint8_t HeaderSeen[kHeaderSize] = {};
};

struct Fileblock {
  FileHandle DataFile;
  FileHandle IndexFile;
  FileHandle DialogFile;
  int8_t NumKeys = 0;
  // The length of one row of the index file: the sum of the indexes' page
  // record lengths, one slot each. Row 0 holds the index headers, row n
  // (from 1) page n of every index.
  int32_t RowLen = 0;
  KeyDescriptor** Keys = nullptr;  // NumKeys + 1 elements; 0 is the data file
  bool SaveMode = false;
  // Nothing more of the Fileblock is written, its close included: another
  // program held one of the files or changed a header before a write of
  // the open's (its replay stopped there), the dialog file was one the
  // database has outgrown, or the open failed after its core open.
  bool LeaveAlone = false;
  LeftToOthers Left = LeftToOthers::No;
  // A look before a write of the open proved nothing either way
  // (FileHolders::Unknown): this account cannot see every open of the files.
  bool LookUnproven = false;
};

// Where index keyNr's slot in row `row` of the index file begins: its header
// for row 0, its page `row` otherwise. In 64 bits: the caller checks the
// 32-bit range.
inline int64_t IndexSlotPosition(const Fileblock& fb, int keyNr, int32_t row) {
  return static_cast<int64_t>(row) * fb.RowLen + fb.Keys[keyNr]->SlotOffset;
}

// The Pagestack: a ring of index page buffers shared by all Fileblocks.
// AllocPagestack and ReleasePagestack are in the face.
#pragma once
#include <cstdint>

#include "engine/engine.h"
#include "engine/fileblock.h"
#include "engine/layout.h"

constexpr int kMaxHeight = 8;          // smallest usable pool
constexpr int kMaxPagestack = 16;      // upper limit on buffers
constexpr int kEntryCell = PackedEntryLength(kMaxKeyLen);  // 39
// A page image in memory begins as on disk (layout.h): its entry count and
// its HeaderLong; the entries follow, one to a cell.
constexpr int kPageImageSize = kPageEntriesAt + kPageSize * kEntryCell;  // 2424

struct PageBuffer {
  // Memory form: the entry count, HeaderLong, then 62 cells of 39 bytes, one
  // entry at the start of each.
  uint8_t Page[kPageImageSize];
  Fileblock* Owner;
  int32_t PageNr;
  bool Dirty;
  bool DialogPending;
  int8_t KeyNr;
  PageBuffer* PrevBuffer;
  PageBuffer* NextBuffer;
};

// The fields of the page image that the pool reads: EntryCount, the number
// of entries (0 to 62 in a sound page), and HeaderLong, a 32-bit value that
// the page carries and the pool stores, writes and restores without
// interpreting it.
int16_t EntryCount(const PageBuffer& b);
void SetEntryCount(PageBuffer& b, int16_t n);
int32_t HeaderLong(const PageBuffer& b);
void SetHeaderLong(PageBuffer& b, int32_t v);

extern PageBuffer* PagestackHead;
extern int16_t PagestackCount;

// The page image from memory form (one 39-byte cell per entry) to the packed
// form of the disk (entries of PackedEntryLength bytes back to back), and back, in
// place. At most 62 entries are moved. Leave the status alone.
void PackPage(PageBuffer& b, int keyLen);
void UnpackPage(PageBuffer& b, int keyLen);
// Makes `b` the ring's tail (the buffer before the head); a head moved there
// only advances the head. Leaves the status alone.
void MoveToTail(PageBuffer* b);
// Reorders the ring: free buffers first, then owned ones, each in its former
// order. Leaves the status alone.
void GatherFreeBuffers();
// DialogPending := false in every buffer. Leaves the status alone.
void ClearDialogPending();
// Writes the page `b` holds to its place in its owner's index file: in save
// mode a pending dialog file is committed first (a failed commit leaves the
// buffer as it was); Dirty is cleared before the write, so a page whose
// write fails is no longer dirty. The buffer stays packed when `release` is
// set. Does not reset the status: on success it is as it was; on failure
// 10140 (a free buffer, or a key number the owner lacks), 10075 (an entry
// count or a position out of range) or the code of the commit or the write.
// REQUIRES: `b` is not null.
void WritePage(PageBuffer* b, bool release);
// Resets the status, then writes every dirty buffer of `fb` (stopping at the
// first failure, whose code stays); with `release` each of its buffers is
// freed and, after a complete pass, free buffers are gathered at the head.
void FlushPages(Fileblock& fb, bool release);
// FlushPages, then the header of every index whose HeaderDirty is set
// (cleared first), stopping at the first failure. The data file's header is
// not written here.
void FlushFileblock(Fileblock& fb, bool release);
// Frees every buffer of `fb` without writing it (Owner null, Dirty and
// DialogPending false); the ring's order stays. Leaves the status alone.
void DiscardPages(Fileblock& fb);

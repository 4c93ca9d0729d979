// The Pagestack: a ring of index page buffers shared by all Fileblocks.
// AllocPagestack and ReleasePagestack are in the face.
#pragma once
#include <cstdint>

#include "engine/engine.h"
#include "engine/fileblock.h"

constexpr int kPageSize = 62;          // entries per page
constexpr int kMaxHeight = 8;          // smallest usable pool
constexpr int kMaxPagestack = 16;      // upper limit on buffers
constexpr int kEntryCell = 39;         // KeyLen 30 + 9
constexpr int kPageImageSize = 6 + kPageSize * kEntryCell;  // 2424

struct PageBuffer {
  // Memory form: bytes 0-1 EntryCount, 2-5 HeaderLong (little-endian), then
  // 62 cells of 39 bytes.
  uint8_t Page[kPageImageSize];
  Fileblock* Owner;
  int32_t PageNr;
  bool Dirty;
  bool DialogPending;
  int8_t KeyNr;
  PageBuffer* PrevBuffer;
  PageBuffer* NextBuffer;
};

int16_t PageEntryCount(const PageBuffer& b);
void SetPageEntryCount(PageBuffer& b, int16_t n);
int32_t PageHeaderLong(const PageBuffer& b);
void SetPageHeaderLong(PageBuffer& b, int32_t v);

extern PageBuffer* PagestackHead;
extern int16_t PagestackCount;

void PackPage(PageBuffer& b, int keyLen);
void UnpackPage(PageBuffer& b, int keyLen);
void MoveToTail(PageBuffer* b);
void GatherFreeBuffers();
void ClearDialogPending();
void WritePage(PageBuffer* b, bool release);
void FlushPages(Fileblock& fb, bool release);
void FlushFileblock(Fileblock& fb, bool release);
void DiscardPages(Fileblock& fb);

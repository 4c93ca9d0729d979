/*
 * Keeps index pages in a shared ring of buffers and writes them back to their index files. A
 * buffer belongs to the Fileblock in Owner, and flushing or discarding finds a Fileblock's pages
 * by walking the whole ring. Walks are bounded by PagestackCount because a ring has no null end,
 * so head and count must change together. Pages lie in fixed cells in memory and are packed only
 * for a write.
 */
#include "engine/pagestack.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "engine/commit.h"
#include "engine/headers.h"
#include "engine/le_bytes.h"
#include "engine/memory.h"
#include "engine/open_list.h"
#include "engine/requires.h"
#include "engine/status.h"
#include "platform/heap.h"

PageBuffer* PagestackHead = nullptr;
int16_t PagestackCount = 0;

namespace {

// Entries that a page image can hold; a count beyond them would move bytes
// outside the image.
int EntriesToMove(const PageBuffer& b) {
  const int n = EntryCount(b);
  return n > kPageSize ? kPageSize : n;
}

}  // namespace

int16_t EntryCount(const PageBuffer& b) { return LoadLE16(b.Page + kPageEntryCountAt); }
void SetEntryCount(PageBuffer& b, int16_t n) { StoreLE16(b.Page + kPageEntryCountAt, n); }
int32_t HeaderLong(const PageBuffer& b) { return LoadLE32(b.Page + kPageHeaderLongAt); }
void SetHeaderLong(PageBuffer& b, int32_t v) { StoreLE32(b.Page + kPageHeaderLongAt, v); }

// Takes buffers one by one while the heap total covers `reserve` plus one more buffer. A pool
// below kMaxHeight is given back whole and the call fails, yet the number reached is still
// returned.
int16_t AllocPagestack(int32_t reserve) {
  ENGINE_REQUIRES(RequiresEngineInitRan && PagestackHead == nullptr);
  ResetEngineStatus();
  int16_t count = 0;
  PageBuffer* head = nullptr;
  PageBuffer* previous = nullptr;
  const int64_t want = static_cast<int64_t>(reserve) + static_cast<int64_t>(sizeof(PageBuffer));
  // A sum beyond the 32-bit range is more than any heap holds.
  while (count < kMaxPagestack && want <= INT32_MAX &&
         EnoughMemory(static_cast<int32_t>(want))) {
    void* raw = HeapAlloc(sizeof(PageBuffer));
    if (!raw) break;  // the test passed but the heap said no: memory has run out
    std::memset(raw, 0, sizeof(PageBuffer));
    PageBuffer* b = new (raw) PageBuffer();
    ++count;
    b->PrevBuffer = previous;
    if (!head) {
      head = b;
    } else {
      previous->NextBuffer = b;
    }
    previous = b;
  }
  if (count >= kMaxHeight) {
    // The ring is closed only once the pool is large enough. Until then the first PrevBuffer is
    // null, which ends the freeing loop below.
    previous->NextBuffer = head;
    head->PrevBuffer = previous;
    PagestackHead = head;
    PagestackCount = count;
    return count;
  }
  while (previous) {
    PageBuffer* before = previous->PrevBuffer;
    HeapFree(previous);
    previous = before;
  }
  EngineFail(kErrPagestackSmall);
  return count;
}

void ReleasePagestack() {
  ENGINE_REQUIRES(OpenFileblockList == nullptr);
  ResetEngineStatus();
  if (PagestackHead) {
    // Starting behind the head keeps the head valid as the stop mark; it is freed last.
    PageBuffer* b = PagestackHead->NextBuffer;
    while (b && b != PagestackHead) {
      PageBuffer* next = b->NextBuffer;
      HeapFree(b);
      b = next;
    }
    HeapFree(PagestackHead);
  }
  PagestackHead = nullptr;
  PagestackCount = 0;
}

// Ascending order: L is at most 39, so no entry is overwritten before it
// has moved; one move may overlap itself.
void PackPage(PageBuffer& b, int keyLen) {
  const int l = PackedEntryLength(keyLen);
  const int n = EntriesToMove(b);
  uint8_t* const entries = b.Page + kPageEntriesAt;
  // Entry 1 starts at the same place in both forms. With entries of 20 bytes, entry 3 moves from
  // offset 78 to 40.
  for (int i = 2; i <= n; ++i) {
    std::memmove(entries + (i - 1) * l, entries + (i - 1) * kEntryCell,
                 static_cast<std::size_t>(l));
  }
}

void UnpackPage(PageBuffer& b, int keyLen) {
  const int l = PackedEntryLength(keyLen);
  const int n = EntriesToMove(b);
  uint8_t* const entries = b.Page + kPageEntriesAt;
  // Descending, because targets lie at or beyond their sources. With entries of 20 bytes, entry 2
  // goes from offset 20 to 39; going upwards, it would overwrite entry 3, still packed at 40.
  for (int i = n; i >= 2; --i) {
    std::memmove(entries + (i - 1) * kEntryCell, entries + (i - 1) * l,
                 static_cast<std::size_t>(l));
  }
}

void MoveToTail(PageBuffer* b) {
  PageBuffer* head = PagestackHead;
  if (!head || !b) return;
  PageBuffer* tail = head->PrevBuffer;
  if (b == tail) return;
  if (b == head) {
    // The head's predecessor is the tail, so stepping the head forward turns the old head into the
    // tail without relinking.
    PagestackHead = b->NextBuffer;
    return;
  }
  b->PrevBuffer->NextBuffer = b->NextBuffer;
  b->NextBuffer->PrevBuffer = b->PrevBuffer;
  b->NextBuffer = head;
  b->PrevBuffer = tail;
  tail->NextBuffer = b;
  head->PrevBuffer = b;
}

void GatherFreeBuffers() {
  PageBuffer* b = PagestackHead;
  for (int16_t i = 0; b && i < PagestackCount; ++i) {
    // Read before the move, which can relink `b` so that its NextBuffer is the head. The count
    // ends the walk before moved buffers come round again. Owned A, free B, owned C becomes B, A,
    // C.
    PageBuffer* next = b->NextBuffer;
    if (b->Owner) MoveToTail(b);
    b = next;
  }
}

void ClearDialogPending() {
  PageBuffer* b = PagestackHead;
  for (int16_t i = 0; b && i < PagestackCount; ++i) {
    b->DialogPending = false;
    b = b->NextBuffer;
  }
}

void WritePage(PageBuffer* b, bool release) {
  Fileblock* f = b ? b->Owner : nullptr;
  if (!f || !f->Keys || b->KeyNr < 1 || b->KeyNr > f->NumKeys) {
    EngineFail(kErrInternal);  // a free buffer or one of no index: nowhere to write it
    return;
  }
  const KeyDescriptor& k = *f->Keys[b->KeyNr];
  // The commit comes before Dirty is cleared and the page packed, so a failure here leaves the
  // page ready for another try.
  if (f->SaveMode && b->DialogPending) {
    if (!StepSucceeds([f] { CommitDialogFile(*f, true); })) return;
    ClearDialogPending();
  }
  b->Dirty = false;
  const int n = EntryCount(*b);
  if (n < 0 || n > kPageSize) {
    EngineFail(kErrWrite);  // the count would take bytes from outside the image
    return;
  }
  PackPage(*b, k.KeyLen);
  const int64_t position = IndexSlotPosition(*f, b->KeyNr, b->PageNr);
  // Only the used part of the image is written: 3 entries of 20 bytes make 6 + 60 = 66 bytes.
  const int32_t count = kPageEntriesAt + n * PackedEntryLength(k.KeyLen);
  if (position > INT32_MAX || position < INT32_MIN) {
    EngineFail(kErrWrite);
  } else {
    FileWriteAt(f->IndexFile, static_cast<int32_t>(position), count, b->Page);
  }
  // A kept buffer must return to cell form even when the write failed, or its entries would be
  // looked for at the wrong offsets.
  if (!release) UnpackPage(*b, k.KeyLen);
}

void FlushPages(Fileblock& fb, bool release) {
  ResetEngineStatus();
  PageBuffer* b = PagestackHead;
  for (int16_t i = 0; b && i < PagestackCount; ++i) {
    PageBuffer* next = b->NextBuffer;
    if (b->Owner == &fb) {
      if (b->Dirty) {
        WritePage(b, release);
        // The failing buffer keeps its owner, and with `release` it may be left packed;
        // CloseFileblock follows such a failure with DiscardPages.
        if (!EngineOk) return;
      }
      if (release) b->Owner = nullptr;
    }
    b = next;
  }
  if (release) GatherFreeBuffers();
}

void FlushFileblock(Fileblock& fb, bool release) {
  FlushPages(fb, release);
  if (!EngineOk) return;
  // Index numbers start at 1; WriteHeader takes 0 for the data file's header.
  for (int i = 1; i <= fb.NumKeys; ++i) {
    if (!fb.Keys[i]->HeaderDirty) continue;
    fb.Keys[i]->HeaderDirty = false;
    WriteHeader(fb, i, 0);
    if (!EngineOk) return;
  }
}

void DiscardPages(Fileblock& fb) {
  PageBuffer* b = PagestackHead;
  for (int16_t i = 0; b && i < PagestackCount; ++i) {
    if (b->Owner == &fb) {
      b->DialogPending = false;
      b->Dirty = false;
      b->Owner = nullptr;
    }
    // The links are untouched by the changes above, so the next buffer can be read afterwards.
    b = b->NextBuffer;
  }
}

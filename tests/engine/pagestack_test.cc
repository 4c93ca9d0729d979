/*
 * Exercises the shared pool of page buffers, a doubly linked ring reached through the globals
 * PagestackHead and PagestackCount. The first tests allocate the pool against a limited heap,
 * convert pages between the cell form in memory and the packed disk form, and reorder hand-built
 * rings. The later ones open a real index file, put pages into pool buffers, write them through
 * WritePage, FlushPages or FlushFileblock, and compare the file bytes with an image built
 * independently. Injected DOS failures and call counts show where a sequence stops, so the
 * counters have to be reset after the setup work and before the calls under test.
 */
#include "engine/pagestack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/commit.h"
#include "engine/core_open.h"
#include "engine/fileblock.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// Heap budgets below are computed in units of this size, so the exact expectations hold only while
// one pool buffer costs the heap exactly sizeof(PageBuffer) bytes.
constexpr int32_t kBuffer = static_cast<int32_t>(sizeof(PageBuffer));

// The buffers read from the head along NextBuffer, checking the back links.
std::vector<PageBuffer*> Ring() {
  // The walk is bounded by PagestackCount, so a ring that closes too late or in the wrong place
  // ends in a failed expectation and not in an endless loop. Without a pool the head is null, the
  // result is empty and the closing check compares null with null.
  std::vector<PageBuffer*> out;
  PageBuffer* b = PagestackHead;
  for (int i = 0; b && i < PagestackCount; ++i) {
    out.push_back(b);
    EXPECT_EQ(b->NextBuffer->PrevBuffer, b);
    b = b->NextBuffer;
  }
  EXPECT_EQ(b, PagestackHead) << "the ring closes after PagestackCount buffers";
  return out;
}

// A pool of a chosen size, built by hand and installed as the Pagestack.
class HandRing {
 public:
  explicit HandRing(int n) : buffers_(static_cast<std::size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      PageBuffer& b = buffers_[static_cast<std::size_t>(i)];
      std::memset(&b, 0, sizeof b);
      // The modulo closes the ring at both ends: with n = 5, buffer index 4 gets (4 + 1) % 5 = 0
      // as its next and index 0 gets (0 + 5 - 1) % 5 = 4 as its previous. Adding n first keeps the
      // dividend from going negative. n must be at least 1, because the head is taken from element
      // 0.
      b.NextBuffer = &buffers_[static_cast<std::size_t>((i + 1) % n)];
      b.PrevBuffer = &buffers_[static_cast<std::size_t>((i + n - 1) % n)];
    }
    PagestackHead = &buffers_[0];
    PagestackCount = static_cast<int16_t>(n);
  }
  // The buffers belong to the vector and not to the engine's heap, so the globals are detached
  // here; otherwise they would point into freed memory after the test body.
  ~HandRing() {
    PagestackHead = nullptr;
    PagestackCount = 0;
  }
  // A copy would have links that still lead into the first object's vector, and its destructor
  // would detach the globals a second time.
  HandRing(const HandRing&) = delete;
  HandRing& operator=(const HandRing&) = delete;
  // b(1) is the first buffer, as in b1 ... bn.
  PageBuffer* b(int i) { return &buffers_[static_cast<std::size_t>(i - 1)]; }
  std::vector<PageBuffer*> bs(std::initializer_list<int> is) {
    std::vector<PageBuffer*> out;
    for (int i : is) out.push_back(b(i));
    return out;
  }

 private:
  std::vector<PageBuffer> buffers_;
};

// Takes the heap level after the base setup, so that budgets can be set relative to it and a test
// can prove that the pool gave back what it took.
class PagestackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    liveBefore = HeapLiveBytes();
  }
  ScratchDir dir;
  int32_t liveBefore = 0;
};

TEST_F(PagestackTest, AllocTakesAllMemoryButTheReserveInWholeBuffers) {
  const int32_t reserve = 10000;
  // After the reserve exactly eight buffers fit, so the free total afterwards must be the 10000
  // reserved bytes again, with no remainder.
  HeapSetBudget(liveBefore + reserve + 8 * kBuffer);
  EXPECT_EQ(AllocPagestack(reserve), 8);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(PagestackCount, 8);
  EXPECT_EQ(HeapFreeTotal(), reserve);
  const std::vector<PageBuffer*> ring = Ring();
  ASSERT_EQ(ring.size(), 8u);
  const PageBuffer zero{};
  for (PageBuffer* b : ring) {
    EXPECT_EQ(std::memcmp(b->Page, zero.Page, sizeof zero.Page), 0);
    EXPECT_EQ(b->Owner, nullptr);
    EXPECT_FALSE(b->Dirty);
    EXPECT_FALSE(b->DialogPending);
    EXPECT_EQ(b->PageNr, 0);
    EXPECT_EQ(b->KeyNr, 0);
  }
  ReleasePagestack();
  EXPECT_EQ(PagestackHead, nullptr);
  EXPECT_EQ(PagestackCount, 0);
  EXPECT_EQ(HeapLiveBytes(), liveBefore);
}

TEST_F(PagestackTest, TooLittleMemoryGivesNoPool) {
  // The count column is the number of buffers obtained, which AllocPagestack returns even when it
  // gives up the pool. Seven is still a failure while eight is accepted in the neighbouring tests,
  // so eight is the smallest usable pool.
  struct Row {
    const char* what;
    int32_t budget;  // above what is live
    int32_t reserve;
    long failAllocation;
    int16_t count;
  };
  const Row rows[] = {
      {"seven buffers", 10000 + 8 * kBuffer - 1, 10000, 0, 7},
      {"reserve above free memory", 5000, 10000, 0, 0},
      {"reserve plus a buffer beyond 32 bits", kDefaultHeapBudget, INT32_MAX - 10, 0, 0},
      {"heap refuses the third buffer", kDefaultHeapBudget, 10000, 3, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the platform state left by the previous row before the new budget and allocation
    // failure are set.
    ResetPlatformForTest();
    HeapSetBudget(liveBefore + row.budget);
    HeapFailAllocation(row.failAllocation);
    EXPECT_EQ(AllocPagestack(row.reserve), row.count);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrPagestackSmall);
    EXPECT_EQ(PagestackHead, nullptr);
    EXPECT_EQ(PagestackCount, 0);
    EXPECT_EQ(HeapLiveBytes(), liveBefore) << "every buffer obtained is freed again";
  }
}

TEST_F(PagestackTest, AllocStopsAtTheUpperLimitOrWhenTheHeapSaysNo) {
  EXPECT_EQ(AllocPagestack(10000), kMaxPagestack);
  EXPECT_EQ(Ring().size(), static_cast<std::size_t>(kMaxPagestack));
  ReleasePagestack();

  // The ninth request is refused, which leaves eight buffers. That is just enough, so the refusal
  // ends the growth of the pool without becoming an error.
  HeapFailAllocation(9);
  EXPECT_EQ(AllocPagestack(10000), 8);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(Ring().size(), 8u);
}

TEST_F(PagestackTest, ReleaseWithoutAPoolDoesNothing) {
  // Even with nothing to release, the call sets the status to success, so a stale failure does not
  // outlive it.
  EngineOk = false;
  ReleasePagestack();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(PagestackHead, nullptr);
  EXPECT_EQ(HeapLiveBytes(), liveBefore);
}

// Entry i filled with bytes of value i (its first KeyLen + 9 bytes).
void FillCells(PageBuffer& b, int keyLen, int count) {
  // The filler differs from the entry values used here, which run from 1 to 62, so a conversion
  // that copies bytes from behind an entry becomes visible.
  std::memset(b.Page, 0xEE, sizeof b.Page);
  SetEntryCount(b, static_cast<int16_t>(count));
  // Four different bytes are used so that a swapped byte order or a shifted header cannot go
  // unnoticed.
  SetHeaderLong(b, 0x01020304);
  for (int i = 1; i <= count; ++i) {
    std::memset(b.Page + 6 + (i - 1) * kEntryCell, i, static_cast<std::size_t>(keyLen + 9));
  }
}

// The memory forms agree in the count, HeaderLong and each entry's bytes;
// what lies behind an entry inside its cell does not count.
void ExpectSameEntries(const PageBuffer& got, const PageBuffer& want, int keyLen) {
  ASSERT_EQ(std::memcmp(got.Page, want.Page, 6), 0);
  for (int i = 1; i <= EntryCount(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(got.Page + 6 + (i - 1) * kEntryCell, want.Page + 6 + (i - 1) * kEntryCell,
                          static_cast<std::size_t>(keyLen + 9)),
              0);
  }
}

TEST_F(PagestackTest, PackAndUnpackMoveEntriesBetweenCellsAndTheDiskForm) {
  struct Row {
    int keyLen, count;
  };
  // The rows cover short and long keys, a full page of 62 entries, a single entry and an empty
  // page. Both forms share the one Page array, so a copy made in the wrong order would overwrite
  // entries that have yet to move.
  for (const Row row : {Row{10, 3}, Row{29, 62}, Row{1, 62}, Row{30, 62}, Row{10, 1}, Row{10, 0}}) {
    SCOPED_TRACE(row.keyLen * 100 + row.count);
    PageBuffer b{};
    FillCells(b, row.keyLen, row.count);
    const int l = row.keyLen + 9;
    PackPage(b, row.keyLen);
    EXPECT_EQ(EntryCount(b), row.count);
    EXPECT_EQ(HeaderLong(b), 0x01020304);
    for (int i = 1; i <= row.count; ++i) {
      // In the packed form the entries follow each other without gaps at a distance of KeyLen + 9;
      // the cell form checked after unpacking uses the fixed distance kEntryCell.
      for (int j = 0; j < l; ++j) ASSERT_EQ(b.Page[6 + (i - 1) * l + j], i) << i << "/" << j;
    }
    UnpackPage(b, row.keyLen);
    for (int i = 1; i <= row.count; ++i) {
      for (int j = 0; j < l; ++j) ASSERT_EQ(b.Page[6 + (i - 1) * kEntryCell + j], i);
    }
  }
}

TEST_F(PagestackTest, PackOfTheKeyLen10ExampleLandsAt25And44) {
  PageBuffer b{};
  FillCells(b, 10, 3);
  PackPage(b, 10);
  // An entry takes 10 + 9 = 19 bytes behind the 6 header bytes, so the entries occupy bytes 6 to
  // 24, 25 to 43 and 44 to 62. The checks sit on both sides of each border.
  EXPECT_EQ(b.Page[24], 1);
  EXPECT_EQ(b.Page[25], 2);
  EXPECT_EQ(b.Page[43], 2);
  EXPECT_EQ(b.Page[44], 3);
  EXPECT_EQ(b.Page[62], 3);
}

TEST_F(PagestackTest, MoveToTail) {
  HandRing ring(5);
  MoveToTail(ring.b(5));  // already the tail
  EXPECT_EQ(Ring(), ring.bs({1, 2, 3, 4, 5}));
  MoveToTail(ring.b(1));  // the head: only the head moves on
  EXPECT_EQ(Ring(), ring.bs({2, 3, 4, 5, 1}));
  // A buffer from the middle has to be unlinked and inserted again before the head: from 2, 3, 4,
  // 5, 1 taking out 4 gives 2, 3, 5, 1, 4.
  MoveToTail(ring.b(4));
  EXPECT_EQ(Ring(), ring.bs({2, 3, 5, 1, 4}));
}

TEST_F(PagestackTest, GatherPutsFreeBuffersFirstKeepingBothOrders) {
  Fileblock owner;
  // A buffer is free when its Owner is null. With 2 and 4 owned, the free 1, 3, 5 come first and
  // 2, 4 follow, both groups in their former order; a ring that is wholly free or wholly owned
  // stays as it is.
  struct Row {
    std::vector<int> owned;
    std::vector<int> want;
  };
  const Row rows[] = {
      {{2, 4}, {1, 3, 5, 2, 4}},
      {{1}, {2, 3, 4, 5, 1}},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {{}, {1, 2, 3, 4, 5}},
      {{5}, {1, 2, 3, 4, 5}},
  };
  for (const Row& row : rows) {
    // A new ring per row restores the order 1 to 5 and clears the owners set for the row before.
    HandRing ring(5);
    for (int i : row.owned) ring.b(i)->Owner = &owner;
    GatherFreeBuffers();
    std::vector<PageBuffer*> want;
    for (int i : row.want) want.push_back(ring.b(i));
    EXPECT_EQ(Ring(), want);
  }
}

TEST_F(PagestackTest, NoPoolMeansNothingToDo) {
  Fileblock fb;
  // PagestackHead is null here, so these calls must return before they follow a link.
  GatherFreeBuffers();
  ClearDialogPending();
  DiscardPages(fb);
  FlushPages(fb, true);
  EXPECT_TRUE(EngineOk);
  FlushFileblock(fb, true);
  EXPECT_TRUE(EngineOk);
}

// Pages written into a real index file: three indexes of KeyLen 1, 2 and
// 30 (slots at 0, 626 and 1314 of a 3738-byte row), rows 1 and 2 filled
// with a pattern so that untouched bytes show.
class PageWriteTest : public PagestackTest {
 protected:
  void SetUp() override {
    PagestackTest::SetUp();
    FixtureDb db;
    // A slot holds 6 header bytes and 62 entries of KeyLen + 9 bytes: 6 + 62 * 10 = 626, 6 + 62 *
    // 11 = 688 and 6 + 62 * 39 = 2424. Their running sums give the slot positions and the row
    // length.
    for (int keyLen : {1, 2, 30}) {
      FixtureIndex ix;
      ix.keyLen = keyLen;
      db.indexes.push_back(ix);
    }
    db.extraIndexRows = 2;
    WriteFixtureDb(db, dir.file("allusers"));
    std::string ix = ReadFileBytes(dir.file("allusers.IX"));
    ASSERT_EQ(ix.size(), 3u * 3738u);
    // Row 0 is left alone because it holds the index headers that the open needs; pages begin with
    // row 1.
    for (std::size_t i = 3738; i < ix.size(); ++i) ix[i] = static_cast<char>(0x5A);
    WriteFileBytes(dir.file("allusers.IX"), ix);
    OpenFileblockCore(fb, "allusers", kDosReadWrite);
    ASSERT_TRUE(EngineOk) << EngineError;
    ASSERT_EQ(AllocPagestack(10000), kMaxPagestack);
    FaultReset();
  }
  void TearDown() override {
    // The buffers refer to the Fileblock through Owner, so they are dropped before it is closed.
    DiscardPages(*fb);
    Close(fb);
    PagestackTest::TearDown();
  }
  static void Close(Fileblock*& f) {
    if (!f) return;
    UndoCoreOpen(f);
    f = nullptr;
  }

  // A buffer of the pool holding page pageNr of index keyNr, dirty.
  PageBuffer* Take(int index, int8_t keyNr, int32_t pageNr, int count) {
    PageBuffer* b = Ring()[static_cast<std::size_t>(index)];
    FillCells(*b, fb->Keys[keyNr]->KeyLen, count);
    b->Owner = fb;
    b->KeyNr = keyNr;
    b->PageNr = pageNr;
    b->Dirty = true;
    return b;
  }

  std::string Index() { return ReadFileBytes(dir.file("allusers.IX")); }

  // Bytes expected at the page's place: its packed form.
  static std::string Packed(int keyLen, int count) {
    std::string out;
    PutLE16(out, count);
    PutLE32(out, 0x01020304);
    for (int i = 1; i <= count; ++i) out.append(static_cast<std::size_t>(keyLen + 9), static_cast<char>(i));
    return out;
  }

  void StartSaveMode() {
    fb->SaveMode = true;
    FileSetName(fb->DialogFile, "allusers.DIA");
    FileCreateOneByte(fb->DialogFile);
    ASSERT_TRUE(EngineOk);
    // Position 0 lies before the one byte in the file, which lets a later write reveal whether a
    // commit moved the position to the end.
    FileSeek(fb->DialogFile, 0);
    FaultReset();
  }

  Fileblock* fb = nullptr;
};

TEST_F(PageWriteTest, PageLandsAtPageNrTimesRowLenPlusSlotAndOnlyItsUsedPart) {
  struct Row {
    int8_t keyNr;
    int count;
    std::size_t position;
    std::size_t bytes;
  };
  // Key 3 on page 2 lies at 2 * 3738 + 1314 = 8790. Its second row has no entries and replaces
  // just the 6 header bytes, so the 62 entries written by the first row must survive behind them.
  for (const Row row : {Row{3, 62, 8790, 2424}, Row{3, 0, 8790, 6}, Row{2, 3, 3738 + 626, 39},
                        Row{1, 62, 2 * 3738, 626}}) {
    SCOPED_TRACE(row.keyNr * 100 + row.count);
    const std::string before = Index();
    PageBuffer* b = Take(0, row.keyNr, row.keyNr == 2 ? 1 : 2, row.count);
    WritePage(b, true);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_FALSE(b->Dirty);
    std::string want = before;
    want.replace(row.position, row.bytes, Packed(fb->Keys[row.keyNr]->KeyLen, row.count));
    EXPECT_EQ(Index(), want);
    EXPECT_EQ(FaultCallCount(DosService::Write), 1);
    FaultReset();
  }
}

TEST_F(PageWriteTest, WithoutReleaseThePageIsUnpackedAgainEvenAfterAFailedWrite) {
  PageBuffer* b = Take(0, 2, 1, 5);
  // Writing packs the page in place, so a copy of the cell form is needed for comparison
  // afterwards.
  const PageBuffer original = *b;
  WritePage(b, false);
  ASSERT_TRUE(EngineOk);
  ExpectSameEntries(*b, original, 2);

  b->Dirty = true;
  FaultFailCall(DosService::Write, 1, kDosInvalidHandle);
  WritePage(b, false);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInvalidDescriptor);
  EXPECT_FALSE(b->Dirty) << "cleared before the write";
  ExpectSameEntries(*b, original, 2);
}

TEST_F(PageWriteTest, PositionBeyondTheFileRangeIsAWriteErrorNotAWrap) {
  // The product is 2,242,800,000, above the signed limit of 2,147,483,647. The error must arise
  // before a DOS call is made, since a wrapped position could hit another page.
  PageBuffer* b = Take(0, 3, 600000, 1);  // 600000 * 3738 does not fit 32 bits
  WritePage(b, true);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrWrite);
  EXPECT_EQ(FaultCallCount(DosService::Any), 0);
}

TEST_F(PageWriteTest, SaveModeCommitsTheDialogFileFirstWhenPending) {
  StartSaveMode();
  PageBuffer* b = Take(0, 1, 1, 2);
  Fileblock other;
  PageBuffer* foreign = Ring()[5];
  foreign->Owner = &other;
  // The pending mark is set on a buffer of another Fileblock too, because a commit clears the
  // marks throughout the pool and not just those of the page's owner.
  foreign->DialogPending = true;
  b->DialogPending = true;
  EngineOk = false;
  EngineError = 4242;  // WritePage leaves the status alone when it succeeds
  WritePage(b, true);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, 4242);
  EXPECT_EQ(FaultCallCount(DosService::Duplicate), 1);
  for (PageBuffer* x : Ring()) EXPECT_FALSE(x->DialogPending);
  EXPECT_EQ(Index().substr(3738, 6 + 2 * 10), Packed(1, 2));
  // The commit left the dialog file's position at its end.
  FileWriteExact(fb->DialogFile, "x", 1);
  EXPECT_EQ(ReadFileBytes(dir.file("allusers.DIA")).size(), 2u);
}

TEST_F(PageWriteTest, NoCommitWithoutPendingOrOutsideSaveMode) {
  StartSaveMode();
  PageBuffer* b = Take(0, 1, 1, 2);
  WritePage(b, true);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(FaultCallCount(DosService::Duplicate), 0);

  // Here the mark is set but save mode is off. Nothing is committed, so the mark has to stay; the
  // final count of two covers both page writes, as the counters are not reset in between.
  fb->SaveMode = false;
  b = Take(1, 1, 2, 2);
  b->DialogPending = true;
  WritePage(b, true);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(FaultCallCount(DosService::Duplicate), 0);
  EXPECT_TRUE(b->DialogPending);
  EXPECT_EQ(FaultCallCount(DosService::Write), 2);
}

TEST_F(PageWriteTest, FailedCommitLeavesThePageUnwrittenAndMarked) {
  StartSaveMode();
  PageBuffer* b = Take(0, 1, 1, 2);
  b->DialogPending = true;
  const std::string before = Index();
  // The commit duplicates the handle and closes the duplicate, so a refused close makes it fail.
  // The page must then stay dirty, unlike after a failed page write, because the dialog file has
  // to reach the disk before the index changes.
  FaultFailCall(DosService::Close, 1, kDosInvalidHandle);  // the duplicate's close
  WritePage(b, true);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInvalidDescriptor);
  EXPECT_TRUE(b->Dirty);
  EXPECT_TRUE(b->DialogPending);
  EXPECT_EQ(FaultCallCount(DosService::Seek), 0) << "no seek to the end after a failed commit";
  EXPECT_EQ(FaultCallCount(DosService::Write), 0);
  EXPECT_EQ(Index(), before);
}

TEST_F(PageWriteTest, CommitDialogFileSeeksToTheEndOnlyWhenAsked) {
  StartSaveMode();
  CommitDialogFile(*fb, false);
  ASSERT_TRUE(EngineOk);
  FileWriteExact(fb->DialogFile, "A", 1);  // still at position 0
  EXPECT_EQ(ReadFileBytes(dir.file("allusers.DIA")), "A");
  // The position is put back to 0 so that the second commit has to move it: B is then appended
  // behind A, where without the seek it would replace A.
  FileSeek(fb->DialogFile, 0);
  CommitDialogFile(*fb, true);
  ASSERT_TRUE(EngineOk);
  FileWriteExact(fb->DialogFile, "B", 1);
  EXPECT_EQ(ReadFileBytes(dir.file("allusers.DIA")), "AB");
}

TEST_F(PageWriteTest, FlushWritesDirtyPagesReleasesAndGathers) {
  Fileblock other;
  PageBuffer* clean = Take(1, 1, 1, 1);
  clean->Dirty = false;
  PageBuffer* dirty = Take(3, 2, 2, 4);
  // The foreign buffer starts at the head, so finding it at the tail afterwards shows that the
  // flush gathered the free buffers.
  PageBuffer* foreign = Ring()[0];
  foreign->Owner = &other;
  foreign->KeyNr = 1;
  FlushPages(*fb, true);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(FaultCallCount(DosService::Write), 1) << "only the dirty page is written";
  EXPECT_EQ(Index().substr(2 * 3738 + 626, 6 + 4 * 11), Packed(2, 4));
  EXPECT_EQ(clean->Owner, nullptr);
  EXPECT_EQ(dirty->Owner, nullptr);
  const std::vector<PageBuffer*> ring = Ring();
  EXPECT_EQ(ring.back(), foreign) << "the other Fileblock's buffer goes behind the free ones";
  EXPECT_EQ(foreign->Owner, &other);
}

TEST_F(PageWriteTest, FlushWithoutReleaseKeepsOwnersAndOrder) {
  PageBuffer* dirty = Take(2, 3, 1, 3);
  const PageBuffer original = *dirty;
  const std::vector<PageBuffer*> before = Ring();
  FlushPages(*fb, false);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(dirty->Owner, fb);
  EXPECT_FALSE(dirty->Dirty);
  ExpectSameEntries(*dirty, original, 30);
  EXPECT_EQ(Ring(), before);
}

TEST_F(PageWriteTest, FlushStopsAtTheFirstFailedWrite) {
  // The ring positions 1 and 4 fix the order of the writes: the first page meets the refused
  // write, and the second must not be tried.
  PageBuffer* first = Take(1, 1, 1, 1);
  PageBuffer* second = Take(4, 1, 2, 1);
  const std::vector<PageBuffer*> before = Ring();
  FaultFailCall(DosService::Write, 1, kDosInvalidHandle);
  FlushPages(*fb, true);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInvalidDescriptor);
  EXPECT_EQ(first->Owner, fb) << "not released after its failed write";
  EXPECT_TRUE(second->Dirty);
  EXPECT_EQ(second->Owner, fb);
  EXPECT_EQ(FaultCallCount(DosService::Write), 1);
  EXPECT_EQ(Ring(), before) << "nothing gathered";
}

TEST_F(PageWriteTest, FlushOfAFileblockWithoutBuffersStillGathers) {
  Fileblock other;
  PageBuffer* foreign = Ring()[0];
  foreign->Owner = &other;
  FlushPages(*fb, true);
  ASSERT_TRUE(EngineOk);
  EXPECT_EQ(Ring().back(), foreign);
}

TEST_F(PageWriteTest, FlushFileblockWritesDirtyIndexHeadersOnly) {
  fb->Keys[0]->HeaderDirty = true;
  fb->Keys[0]->FirstFree = 99;
  fb->Keys[2]->HeaderDirty = true;
  fb->Keys[2]->AllocCount = 1234;
  const std::string dataBefore = ReadFileBytes(dir.file("allusers.DAT"));
  const std::string before = Index();
  FlushFileblock(*fb, true);
  ASSERT_TRUE(EngineOk);
  EXPECT_FALSE(fb->Keys[2]->HeaderDirty);
  EXPECT_TRUE(fb->Keys[0]->HeaderDirty) << "the close writes the data-file header itself";
  std::string want = before;
  // The header of index 2 sits at its slot in row 0 and takes 26 bytes. The 688 in the image is
  // the slot length for KeyLen 2, 6 + 62 * 11.
  want.replace(626, 26, HeaderImage(0, 0, 1234, 688, 0, 0, 0));
  EXPECT_EQ(Index(), want);
  EXPECT_EQ(ReadFileBytes(dir.file("allusers.DAT")), dataBefore);
}

TEST_F(PageWriteTest, FlushFileblockStopsAtTheFirstFailure) {
  // A failed page write: no header is written.
  Take(1, 1, 1, 1);
  fb->Keys[1]->HeaderDirty = true;
  FaultFailCall(DosService::Write, 1, kDosInvalidHandle);
  FlushFileblock(*fb, true);
  EXPECT_EQ(EngineError, kErrInvalidDescriptor);
  EXPECT_TRUE(fb->Keys[1]->HeaderDirty);
  // Drops the failed page, so that the next write to be refused is the one for a header.
  DiscardPages(*fb);

  // A failed header write: the later headers stay dirty.
  fb->Keys[3]->HeaderDirty = true;
  FaultReset();
  FaultFailCall(DosService::Write, 1, kDosInvalidHandle);
  FlushFileblock(*fb, true);
  EXPECT_EQ(EngineError, kErrInvalidDescriptor);
  EXPECT_FALSE(fb->Keys[1]->HeaderDirty) << "cleared before its write";
  EXPECT_TRUE(fb->Keys[3]->HeaderDirty);
}

TEST_F(PageWriteTest, DiscardDropsOnlyThisFileblocksBuffersWithoutWriting) {
  Fileblock other;
  PageBuffer* mine = Take(2, 1, 1, 1);
  mine->DialogPending = true;
  PageBuffer* foreign = Ring()[4];
  foreign->Owner = &other;
  // The foreign buffer carries the same marks as the discarded one, so clearing by mark instead of
  // by Owner would show.
  foreign->Dirty = true;
  foreign->DialogPending = true;
  const std::vector<PageBuffer*> before = Ring();
  EngineOk = false;
  EngineError = 4242;
  DiscardPages(*fb);
  EXPECT_EQ(EngineError, 4242);
  EXPECT_EQ(mine->Owner, nullptr);
  EXPECT_FALSE(mine->Dirty);
  EXPECT_FALSE(mine->DialogPending);
  EXPECT_EQ(foreign->Owner, &other);
  EXPECT_TRUE(foreign->Dirty);
  EXPECT_TRUE(foreign->DialogPending);
  EXPECT_EQ(Ring(), before);
  EXPECT_EQ(FaultCallCount(DosService::Any), 0);
}

}  // namespace

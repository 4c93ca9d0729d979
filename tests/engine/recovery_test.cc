// Replay of a dialog file at open, in normal and in save mode.
//
// Map: the fixture (two indexes, four users, counts a journal could have
// been written beside); the page records; the header records and their
// links; the end record and a journal cut short; refused journals, whole
// before anything is applied; DOS failures while applying; the steps alone
// (RecoveryStepTest: LinkFreed, FlushDataFile); the page's reach. A journal
// beside another program is in beside_nodes_test.cc.
#include "engine/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/commit.h"
#include "engine/fileblock.h"
#include "engine/headers.h"
#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "engine/pagestack.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/heap.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/index_entries.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

enum class Mode { Normal, Save };

// Two indexes: KeyLen 10 (RecLen 1184) and KeyLen 4 (RecLen 812).
constexpr int32_t kRecLen = 64;
constexpr int kKeyLen1 = 10;
constexpr int kKeyLen2 = 4;
constexpr int32_t kSlot1 = 0;
constexpr int32_t kSlot2 = 1184;
constexpr int32_t kRowLen = 1184 + 812;

std::string LE32(int32_t v) {
  std::string s;
  PutLE32(s, v);
  return s;
}

// The packed page as the index file holds it.
std::string PageImage(int32_t headerLong, const std::vector<std::string>& entries) {
  std::string s;
  PutLE16(s, static_cast<int32_t>(entries.size()));
  PutLE32(s, headerLong);
  for (const auto& e : entries) s += e;
  return s;
}

void Overlay(std::string& file, std::size_t at, const std::string& bytes) {
  if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
  file.replace(at, bytes.size(), bytes);
}

class RecoveryTest : public EnginePoolTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnginePoolTest::SetUp());

    db_.recLen = kRecLen;
    for (const char* n : {"JOHN SMITH", "MARY JONES", "OLD USER", "ANN OTHER"}) {
      db_.users.push_back(FixtureUser{n});
    }
    FixtureIndex a;
    a.keyLen = kKeyLen1;
    a.firstFree = 0;
    a.hdrLong16 = 0x01020304;
    a.hdrByte20 = 7;
    a.reserved21 = 0x5A;
    a.hdrLong22 = 0x0A0B0C0D;
    a.pages = {FixturePage{1, 0x11111111, IndexEntries(kKeyLen1, 5, 100)},
               FixturePage{2, 0x22222222, IndexEntries(kKeyLen1, 62, 200)}};
    FixtureIndex b;
    b.keyLen = kKeyLen2;
    b.pages = {FixturePage{1, 0x33333333, IndexEntries(kKeyLen2, 3, 300)}};
    db_.indexes = {a, b};
    db_.extraIndexRows = 2;
    db_.reserved21 = 0x77;
    // Counts a journal of this board's could have been written beside: its
    // header images count 9 freed units (one of them freed by the journal)
    // and no more records than the file holds.
    db_.freeCount = 8;
    db_.allocCount = 4;
    for (FixtureIndex& ix : db_.indexes) ix.freeCount = 8;
  }

  void WriteDb() {
    WriteFixtureDb(db_, dir_.file("allusers"));
    data0_ = ReadFileBytes(dir_.file("allusers.DAT"));
    index0_ = ReadFileBytes(dir_.file("allusers.IX"));
  }
  void WriteDialog(const std::string& bytes) { WriteFileBytes(dir_.file("allusers.DIA"), bytes); }

  void Open() {
    if (GetParam() == Mode::Normal) {
      OpenFileblock(fb_, "allusers");
    } else {
      OpenSaveFileblock(fb_, "allusers");
    }
  }

  std::string Data() const { return ReadFileBytes(dir_.file("allusers.DAT")); }
  std::string Index() const { return ReadFileBytes(dir_.file("allusers.IX")); }
  std::string Dialog() const { return ReadFileBytes(dir_.file("allusers.DIA")); }
  bool DialogExists() const { return std::filesystem::exists(dir_.file("allusers.DIA")); }

  // After a successful open: normal mode deleted the dialog file, save mode
  // keeps it cut back to its filler byte.
  void ExpectDialogFileDone() {
    if (GetParam() == Mode::Normal) {
      EXPECT_FALSE(DialogExists());
    } else {
      EXPECT_EQ(Dialog().size(), 1u);
    }
  }

  // Expected data-file header after a replayed image for the data file.
  void ApplyDataImage(std::string& data, const std::string& image) const {
    Overlay(data, 0, image.substr(0, 16));
    Overlay(data, 16, LE32(2));      // the key count, sign-extended
    Overlay(data, 20, std::string(1, '\0'));  // IndexSuspect
  }
  // Expected index header: byte 21 stays as it was.
  void ApplyIndexImage(std::string& index, int32_t slot, const std::string& image) const {
    Overlay(index, static_cast<std::size_t>(slot), image.substr(0, 21));
    Overlay(index, static_cast<std::size_t>(slot) + 22, image.substr(22, 4));
  }

  ScratchDir dir_;
  FixtureDb db_;
  Fileblock* fb_ = nullptr;
  std::string data0_;
  std::string index0_;
};

INSTANTIATE_TEST_SUITE_P(BothModes, RecoveryTest, ::testing::Values(Mode::Normal, Mode::Save),
                         [](const auto& info) {
                           return info.param == Mode::Normal ? std::string("Normal")
                                                             : std::string("Save");
                         });

TEST_P(RecoveryTest, PageRecordsAreWrittenPackedAtTheirPlace) {
  WriteDb();
  const auto p1 = IndexEntries(kKeyLen1, 3, 500);   // fewer than the 62 on disk
  const auto p2 = IndexEntries(kKeyLen2, 62, 600);  // a full page
  const auto p3 = IndexEntries(kKeyLen1, 1, 700);   // a page beyond the file's end
  DialogBuilder d;
  d.Page(1, 2, 0x44444444, p1).Page(2, 1, -7, p2).Page(1, 4, 0x55555555, p3).End();
  WriteDialog(d.bytes);

  Open();
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_NE(fb_, nullptr);

  std::string expected = index0_;
  Overlay(expected, 2 * kRowLen + kSlot1, PageImage(0x44444444, p1));
  Overlay(expected, 1 * kRowLen + kSlot2, PageImage(-7, p2));
  Overlay(expected, 4 * kRowLen + kSlot1, PageImage(0x55555555, p3));
  const std::string index = Index();
  EXPECT_EQ(index, expected);
  // The old page's entries behind the three new ones are still there.
  EXPECT_EQ(index.substr(2 * kRowLen + 6 + 3 * 19, 19), IndexEntry(kKeyLen1, 203));
  ExpectDialogFileDone();
  // The work buffer is free again and the ring is as it was.
  EXPECT_EQ(PagestackHead->Owner, nullptr);
  EXPECT_FALSE(PagestackHead->Dirty);
}

TEST_P(RecoveryTest, PageReplayKeepsTheRingAndTakesTheHeadBuffer) {
  WriteDb();
  // What an open allocates without a dialog file.
  long allocations = HeapAllocCount();
  Open();
  ASSERT_TRUE(EngineOk) << EngineError;
  CloseFileblock(fb_);
  const long openAllocations = HeapAllocCount() - allocations;

  std::vector<PageBuffer*> ring;
  PageBuffer* b = PagestackHead;
  for (int i = 0; i < PagestackCount; ++i, b = b->NextBuffer) ring.push_back(b);
  std::vector<PageBuffer*> prev;
  for (PageBuffer* r : ring) prev.push_back(r->PrevBuffer);
  allocations = HeapAllocCount();

  DialogBuilder d;
  d.Page(1, 1, 9, IndexEntries(kKeyLen1, 2, 800)).Page(2, 2, 10, IndexEntries(kKeyLen2, 4, 900)).End();
  WriteDialog(d.bytes);
  Open();
  ASSERT_TRUE(EngineOk) << EngineError;

  EXPECT_EQ(PagestackHead, ring[0]);
  b = PagestackHead;
  for (std::size_t i = 0; i < ring.size(); ++i, b = b->NextBuffer) {
    EXPECT_EQ(b, ring[i]);
    EXPECT_EQ(b->PrevBuffer, prev[i]);
  }
  // The replay allocates nothing of its own.
  EXPECT_EQ(HeapAllocCount() - allocations, openAllocations);
  // The last page is what the head buffer carried.
  EXPECT_EQ(PagestackHead->PageNr, 2);
  EXPECT_EQ(PagestackHead->KeyNr, 2);
}

TEST_P(RecoveryTest, DirtyHeadBufferIsWrittenBeforeItIsReused) {
  WriteDb();
  // A page of this Fileblock left dirty in the head buffer is discarded by
  // the replay's start; one of another Fileblock is written first. That
  // one has files of its own: a second open of the same files would be
  // another holder, and the open would leave the dialog file alone.
  WriteFixtureDb(db_, dir_.file("other"));
  Fileblock* other = nullptr;
  OpenFileblock(other, "other");
  ASSERT_TRUE(EngineOk) << EngineError;
  PageBuffer* head = PagestackHead;
  head->Owner = other;
  head->KeyNr = 2;
  head->PageNr = 3;
  head->Dirty = true;
  SetEntryCount(*head, 0);
  SetHeaderLong(*head, 0x66666666);

  DialogBuilder d;
  d.Page(1, 1, 1, IndexEntries(kKeyLen1, 1, 50)).End();
  WriteDialog(d.bytes);
  Open();
  ASSERT_TRUE(EngineOk) << EngineError;
  CloseFileblock(other);

  EXPECT_EQ(ReadFileBytes(dir_.file("other.IX")).substr(3 * kRowLen + kSlot2, 6), PageImage(0x66666666, {}));
  EXPECT_EQ(Index().substr(1 * kRowLen + kSlot1, 6 + 19), PageImage(1, IndexEntries(kKeyLen1, 1, 50)));
}

struct HeaderCase {
  const char* name;
  int keyNr;
  int32_t previousHead;  // -2: nothing freed
  int32_t freed;         // the image's FirstFree
};

TEST_P(RecoveryTest, HeaderRecordsReplaceTheHeaderAndChainTheFreedUnit) {
  const HeaderCase cases[] = {
      {"data, nothing freed", 0, kNoFreedHead, 3},
      {"data, record freed", 0, 1, 3},
      {"first index, nothing freed", 1, kNoFreedHead, 2},
      {"second index, page freed", 2, 0, 2},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    const int32_t recLen = c.keyNr == 0 ? kRecLen : PageRecLen(c.keyNr == 1 ? kKeyLen1 : kKeyLen2);
    const std::string image =
        c.keyNr == 0 ? HeaderImage(c.freed, 9, 11, recLen, 2, 0, 0)
                     : HeaderImage(c.freed, 9, 11, recLen, 0x12345678, 0x42, 0x0F0E0D0C);
    DialogBuilder d;
    d.Header(c.keyNr, image, c.previousHead).End();
    WriteDialog(d.bytes);

    Open();
    ASSERT_TRUE(EngineOk) << EngineError;
    std::string data = data0_;
    std::string index = index0_;
    if (c.keyNr == 0) {
      ApplyDataImage(data, image);
      if (c.previousHead != kNoFreedHead) Overlay(data, c.freed * kRecLen, LE32(c.previousHead));
    } else {
      const int32_t slot = c.keyNr == 1 ? kSlot1 : kSlot2;
      ApplyIndexImage(index, slot, image);
      if (c.previousHead != kNoFreedHead) {
        Overlay(index, c.freed * kRowLen + slot, LE32(c.previousHead));
      }
    }
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(Index(), index);
    const KeyDescriptor& k = *fb_->Keys[c.keyNr];
    EXPECT_EQ(k.FirstFree, c.freed);
    EXPECT_EQ(k.FreeCount, 9);
    EXPECT_EQ(k.AllocCount, 11);
    EXPECT_FALSE(k.HeaderDirty);
    if (c.keyNr > 0) {
      EXPECT_EQ(k.HdrLong16, 0x12345678);
      EXPECT_EQ(k.HdrByte20, 0x42);
      EXPECT_EQ(k.HdrLong22, 0x0F0E0D0C);
    }
    ExpectDialogFileDone();
    CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
}

TEST_P(RecoveryTest, EndRecordStopsTheReplay) {
  WriteDb();
  DialogBuilder d;
  d.Page(2, 2, 3, IndexEntries(kKeyLen2, 2, 10)).End().Raw(std::string("\x3F\x00garbage", 9));
  WriteDialog(d.bytes);
  const long readsBefore = FaultCallCount(DosService::Read);
  Open();
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(Index().substr(2 * kRowLen + kSlot2, 6 + 2 * 13),
            PageImage(3, IndexEntries(kKeyLen2, 2, 10)));
  ExpectDialogFileDone();
  // Three headers of the core open; then twice, for the walk over the
  // whole file and for the replay: kind, key field, entries and trailer of
  // the page, the end's kind word. Nothing behind it, but in normal mode
  // the data header read back before it would be written (it is not: the
  // file holds it already).
  EXPECT_EQ(FaultCallCount(DosService::Read) - readsBefore,
            3 + 2 * (4 + 1) + (GetParam() == Mode::Normal ? 1 : 0));
}

TEST_P(RecoveryTest, DialogFileWithoutEndRecordIsAppliedAsFarAsItIsWhole) {
  WriteDb();
  // Junk in bytes 17 to 19 shows whether the data-file header was rewritten.
  std::string junkData = data0_;
  junkData.replace(17, 3, "\x55\x55\x55");

  const auto whole = IndexEntries(kKeyLen1, 4, 40);
  const std::string image = HeaderImage(0, 0, 5, PageRecLen(kKeyLen2), 1, 2, 3);
  DialogBuilder complete;
  complete.Page(1, 3, 77, whole).Header(2, image, kNoFreedHead);
  DialogBuilder cutPage;
  cutPage.Page(1, 1, 88, IndexEntries(kKeyLen1, 6, 60));
  DialogBuilder cutHeader;
  cutHeader.Header(1, HeaderImage(1, 1, 1, PageRecLen(kKeyLen1), 1, 1, 1), 0);
  const std::string page = cutPage.bytes.substr(1);
  const std::string header = cutHeader.bytes.substr(1);

  struct Cut {
    const char* name;
    std::string tail;
  };
  const Cut cuts[] = {
      {"nothing after the whole records", ""},
      {"inside a kind word", page.substr(0, 1)},
      {"after the page's kind word", page.substr(0, 2)},
      {"inside the page's key field", page.substr(0, 3)},
      {"inside the page's entries", page.substr(0, 50)},
      {"inside the page's trailer", page.substr(0, page.size() - 1)},
      {"inside a header record", header.substr(0, 20)},
      {"header record without its previous free head", header.substr(0, header.size() - 4)},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    WriteDb();
    WriteFileBytes(dir_.file("allusers.DAT"), junkData);
    WriteDialog(complete.bytes + c.tail);
    FaultReset();
    Open();
    ASSERT_TRUE(EngineOk) << EngineError;
    std::string index = index0_;
    Overlay(index, 3 * kRowLen + kSlot1, PageImage(77, whole));
    ApplyIndexImage(index, kSlot2, image);
    EXPECT_EQ(Index(), index);
    // No header is written beyond those of the replayed records.
    EXPECT_EQ(Data(), junkData);
    ExpectDialogFileDone();
    // The data and index files are committed before the dialog file is emptied.
    EXPECT_EQ(FaultCallCount(DosService::Duplicate), 3);
    CloseFileblock(fb_);
  }
}

TEST_P(RecoveryTest, DialogFileOfOnlyItsFillerOrOfNothing) {
  for (const std::string& dialogFile : {std::string(1, static_cast<char>(kDialogFiller)), std::string()}) {
    SCOPED_TRACE(dialogFile.size());
    WriteDb();
    WriteDialog(dialogFile);
    Open();
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(Index(), index0_);
    ExpectDialogFileDone();
    if (GetParam() == Mode::Save) {
      EXPECT_NE(fb_->DialogFile.Handle, -1);
    }
    CloseFileblock(fb_);
  }
}

TEST_P(RecoveryTest, InvalidKindWordFailsAndKeepsTheDialogFile) {
  for (int kind : {0, 63, 999, 1001, 1999, 2001, -1}) {
    SCOPED_TRACE(kind);
    WriteDb();
    DialogBuilder d;
    std::string word;
    PutLE16(word, kind);
    d.Page(1, 1, 5, IndexEntries(kKeyLen1, 2, 20)).Raw(word).End();
    WriteDialog(d.bytes);
    Open();
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrRepair);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(Dialog(), d.bytes);
    // Nothing is applied, not even what came before the bad record.
    EXPECT_EQ(Index(), index0_);
    EXPECT_EQ(Data(), data0_);
    EXPECT_EQ(DosOpenHandleCount(), 0);
  }
}

TEST_P(RecoveryTest, RecordsThatNameNoKeyOrNoPlaceFailBeforeAnythingIsApplied) {
  const auto one = IndexEntries(kKeyLen1, 1, 1);
  const int32_t tooFarPage = INT32_MAX / kRowLen + 1;
  struct Bad {
    const char* name;
    std::string record;
  };
  auto page = [&](int keyNr, int32_t pageNr) {
    DialogBuilder d;
    d.Page(keyNr, pageNr, 0, keyNr == 2 ? IndexEntries(kKeyLen2, 1, 1) : one);
    return d.bytes.substr(1);
  };
  auto header = [&](int keyNr, const std::string& image, int32_t previous) {
    DialogBuilder d;
    d.Header(keyNr, image, previous);
    return d.bytes.substr(1);
  };
  const std::string dataImage = HeaderImage(3, 1, 0, kRecLen, 2, 0, 0);
  const std::string ix1Image = HeaderImage(2, 1, 0, PageRecLen(kKeyLen1), 0, 0, 0);
  const Bad bads[] = {
      {"page of key 0", page(0, 1)},
      {"page of key NumKeys + 1", page(3, 1)},
      {"page of key 255", page(255, 1)},
      {"page number 0 (the header row)", page(1, 0)},
      {"negative page number", page(2, -5)},
      {"page position beyond 32 bits", page(1, tooFarPage)},
      {"header of key -1", header(-1, dataImage, kNoFreedHead)},
      {"header of key NumKeys + 1", header(3, ix1Image, kNoFreedHead)},
      {"data header with 3 keys", header(0, HeaderImage(3, 1, 0, kRecLen, 3, 0, 0), kNoFreedHead)},
      {"data header with 1 key", header(0, HeaderImage(3, 1, 0, kRecLen, 1, 0, 0), 1)},
      {"data header with another record length",
       header(0, HeaderImage(3, 1, 0, kRecLen + 1, 2, 0, 0), kNoFreedHead)},
      {"index header with another page record length",
       header(1, HeaderImage(2, 1, 0, PageRecLen(kKeyLen1 + 1), 0, 0, 0), kNoFreedHead)},
      {"freed record beyond 32 bits", header(0, HeaderImage(40000000, 1, 0, kRecLen, 2, 0, 0), 1)},
      {"negative freed record", header(0, HeaderImage(-1, 1, 0, kRecLen, 2, 0, 0), 1)},
      {"freed page beyond 32 bits",
       header(1, HeaderImage(tooFarPage, 1, 0, PageRecLen(kKeyLen1), 0, 0, 0), 0)},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    WriteDb();
    const std::string dialogFile = std::string(1, static_cast<char>(kDialogFiller)) + b.record +
                                DialogBuilder().End().bytes.substr(1);
    WriteDialog(dialogFile);
    Open();
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrRepair);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(Index(), index0_);
    EXPECT_EQ(Data(), data0_);
    EXPECT_EQ(Dialog(), dialogFile);
  }
}

// A freed unit's link goes only where a unit exists: inside its file as the
// file stands at that moment, past the data file's 26-byte header and past
// the index file's header row. Anything else is a damaged dialog file.
TEST_P(RecoveryTest, FreedUnitMustLieInsideItsFileAndPastTheHeader) {
  struct Case {
    const char* name;
    int32_t recLen;          // of the data file
    int keyNr;
    int32_t freed;
    std::size_t dataLength;  // the data file cut or padded to this; 0: as built
    bool pageFirst;          // a page record of the same dialog file first adds page `freed`
    bool accepted;
  };
  // Records shorter than the header lie inside it: those boards hold the
  // header alone, padded with zeros.
  const Case cases[] = {
      {"the last record", kRecLen, 0, 4, 0, false, true},
      {"one record past the end", kRecLen, 0, 5, 0, false, false},
      {"far past the end", kRecLen, 0, 1000000, 0, false, false},
      {"a link ending at the file's end", kRecLen, 0, 4, 4 * kRecLen + 4, false, true},
      {"a link one byte past the file's end", kRecLen, 0, 4, 4 * kRecLen + 3, false, false},
      {"record 0, the header record", kRecLen, 0, 0, 0, false, false},
      {"record length 9, record 1 over the record length", 9, 0, 1, 52, false, false},
      {"record length 10, record 2 over IndexSuspect", 10, 0, 2, 52, false, false},
      {"record length 11, record 2 over the last header bytes", 11, 0, 2, 52, false, false},
      {"record length 13, record 2 right behind the header", 13, 0, 2, 52, false, true},
      {"the last index row", kRecLen, 2, 4, 0, false, true},
      {"an index page past the end", kRecLen, 2, 5, 0, false, false},
      {"an index page far past the end", kRecLen, 1, 10000, 0, false, false},
      {"index page 0, the header row", kRecLen, 2, 0, 0, false, false},
      {"a page an earlier record added", kRecLen, 1, 5, 0, true, true},
  };
  const FixtureDb board = db_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_ = board;
    db_.recLen = c.recLen;
    if (c.recLen < kHeaderSize) db_.users.clear();
    WriteDb();
    if (c.dataLength != 0) {
      data0_.resize(c.dataLength, '\0');
      WriteFileBytes(dir_.file("allusers.DAT"), data0_);
    }
    const std::string image =
        c.keyNr == 0
            ? HeaderImage(c.freed, 9, 11, c.recLen, 2, 0, 0)
            : HeaderImage(c.freed, 9, 11, PageRecLen(c.keyNr == 1 ? kKeyLen1 : kKeyLen2), 0, 0, 0);
    const auto entries = IndexEntries(kKeyLen1, 1, 1);
    DialogBuilder d;
    if (c.pageFirst) d.Page(1, c.freed, 0, entries);
    d.Header(c.keyNr, image, -1).End();
    WriteDialog(d.bytes);

    Open();
    if (!c.accepted) {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, kErrRepair);
      EXPECT_EQ(fb_, nullptr);
      EXPECT_EQ(Data(), data0_);
      EXPECT_EQ(Index(), index0_);
      EXPECT_EQ(Dialog(), d.bytes);
      if (fb_ != nullptr) CloseFileblock(fb_);
      continue;
    }
    ASSERT_TRUE(EngineOk) << EngineError;
    std::string data = data0_;
    std::string index = index0_;
    if (c.keyNr == 0) {
      // A header of records shorter than 21 bytes is written only as far as
      // record 1 begins.
      std::string written = data;
      ApplyDataImage(written, image);
      Overlay(data, 0, written.substr(0, std::min<std::size_t>(c.recLen, 21)));
      Overlay(data, static_cast<std::size_t>(c.freed) * c.recLen, LE32(-1));
    } else {
      const int32_t slot = c.keyNr == 1 ? kSlot1 : kSlot2;
      if (c.pageFirst) Overlay(index, c.freed * kRowLen + slot, PageImage(0, entries));
      ApplyIndexImage(index, slot, image);
      Overlay(index, c.freed * kRowLen + slot, LE32(-1));
    }
    EXPECT_EQ(Data(), data);
    EXPECT_EQ(Index(), index);
    EXPECT_EQ(fb_->Keys[c.keyNr]->FirstFree, c.freed);
    ExpectDialogFileDone();
    CloseFileblock(fb_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
}

TEST_P(RecoveryTest, PageRecordWithoutPoolFails) {
  WriteDb();
  ReleasePagestack();
  DialogBuilder pages;
  pages.Page(1, 1, 0, IndexEntries(kKeyLen1, 1, 3)).End();
  WriteDialog(pages.bytes);
  Open();
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrRepair);
  EXPECT_EQ(Dialog(), pages.bytes);

  // A header record needs no page buffer.
  DialogBuilder headers;
  headers.Header(1, HeaderImage(0, 0, 4, PageRecLen(kKeyLen1), 0, 0, 0), kNoFreedHead).End();
  WriteDialog(headers.bytes);
  Open();
  EXPECT_TRUE(EngineOk) << EngineError;
}

TEST_P(RecoveryTest, FailuresWhileReplayingKeepTheDialogFile) {
  // The core open reads three headers, each with one seek and one read.
  const long coreSeeks = 3;
  const long coreReads = 3;

  struct Failure {
    const char* name;
    DosService service;
    long k;  // counted from the start of the open
    int dosCode;
    int16_t expected;
    bool headerOwed = false;
  };
  // Writes: the page, the index header (two pieces around its reserved
  // byte), the data-file header (normal mode only, and only when the file
  // does not hold it already: junk in bytes 17 to 19 makes it owed), the
  // cut of the dialog file.
  const bool save = GetParam() == Mode::Save;
  std::vector<Failure> failures = {
      {"seek to the first record", DosService::Seek, coreSeeks + 1, kDosInvalidHandle, kErrRepair},
      {"read of a kind word", DosService::Read, coreReads + 1, kDosAccessDenied, kErrRepair},
      {"read of a page record", DosService::Read, coreReads + 3, kDosAccessDenied, kErrRepair},
      {"page write", DosService::Write, 1, kDosAccessDenied, kErrRepair},
      {"header write", DosService::Write, 2, kDosAccessDenied, kErrRepair},
      {"cut of the dialog file", DosService::Write, 4, kDosAccessDenied, kErrInternal},
  };
  if (!save) {
    failures.push_back({"data-file header after the end record", DosService::Write, 4,
                        kDosAccessDenied, kErrRepair, true});
    failures.push_back({"cut after an owed data-file header", DosService::Write, 5,
                        kDosAccessDenied, kErrInternal, true});
  }
  DialogBuilder d;
  d.Page(1, 1, 0, IndexEntries(kKeyLen1, 1, 3))
      .Header(2, HeaderImage(0, 0, 4, PageRecLen(kKeyLen2), 0, 0, 0), kNoFreedHead)
      .End();
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    WriteDb();
    if (f.headerOwed) {
      std::string data = data0_;
      data.replace(17, 3, "\x55\x55\x55");
      WriteFileBytes(dir_.file("allusers.DAT"), data);
    }
    WriteDialog(d.bytes);
    FaultReset();
    FaultFailCall(f.service, f.k, f.dosCode);
    Open();
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, f.expected);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(Dialog(), d.bytes);
    EXPECT_EQ(DosOpenHandleCount(), 0);
    ResetPlatformForTest();
  }
}

TEST_P(RecoveryTest, FailedCommitsAfterTheEndRecordFailTheRepair) {
  DialogBuilder d;
  d.End();
  // Duplicates: 1 data file, 2 index file. A refused duplicate falls back
  // to a close, which is made to fail too.
  for (long commit : {1L, 2L}) {
    SCOPED_TRACE(commit);
    WriteDb();
    WriteDialog(d.bytes);
    FaultReset();
    FaultFailCall(DosService::Duplicate, commit, kDosNoHandles);
    FaultFailCall(DosService::Close, commit, kDosInvalidHandle);
    Open();
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrRepair);
    EXPECT_EQ(fb_, nullptr);
    EXPECT_EQ(Dialog(), d.bytes);
    ResetPlatformForTest();
  }
}

class RecoveryStepTest : public RecoveryTest {};

INSTANTIATE_TEST_SUITE_P(NormalMode, RecoveryStepTest, ::testing::Values(Mode::Normal));

TEST_P(RecoveryStepTest, LinkFreedWritesTheOldHeadAndCountsTheFreedUnit) {
  WriteDb();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  fb_->Keys[0]->FirstFree = 2;
  fb_->Keys[0]->FreeCount = 1;
  LinkFreed(*fb_, 4, 0);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb_->Keys[0]->FirstFree, 4);
  EXPECT_EQ(fb_->Keys[0]->FreeCount, 2);
  EXPECT_TRUE(fb_->Keys[0]->HeaderDirty);
  EXPECT_EQ(Data().substr(4 * kRecLen, 4), LE32(2));

  fb_->Keys[2]->FirstFree = 0;
  fb_->Keys[2]->FreeCount = 0;
  LinkFreed(*fb_, 3, 2);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb_->Keys[2]->FirstFree, 3);
  EXPECT_EQ(fb_->Keys[2]->FreeCount, 1);
  EXPECT_EQ(Index().substr(3 * kRowLen + kSlot2, 4), LE32(0));

  // The count wraps as a 32-bit count on disk does.
  fb_->Keys[0]->FreeCount = INT32_MAX;
  LinkFreed(*fb_, 3, 0);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb_->Keys[0]->FreeCount, INT32_MIN);
  EXPECT_EQ(fb_->Keys[0]->FirstFree, 3);

  // A failed write frees nothing.
  fb_->Keys[1]->FreeCount = 0;
  FaultFailCall(DosService::Write, 1, kDosAccessDenied);
  LinkFreed(*fb_, 1, 1);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(fb_->Keys[1]->FirstFree, 0);
  EXPECT_EQ(fb_->Keys[1]->FreeCount, 0);

  // A unit that does not exist is refused before anything is written.
  struct Refused {
    const char* name;
    int32_t n;
    int16_t keyNr;
  };
  const Refused refused[] = {
      {"past the 32-bit range", INT32_MAX, 0},
      {"one record past the end", 5, 0},
      {"the header record", 0, 0},
      {"page 0 of the first index", 0, 1},
      {"one page past the end", 5, 2},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    ResetEngineStatus();
    const long writes = FaultCallCount(DosService::Write);
    const int32_t head = fb_->Keys[r.keyNr]->FirstFree;
    LinkFreed(*fb_, r.n, r.keyNr);
    EXPECT_EQ(EngineError, kErrRepair);
    EXPECT_EQ(FaultCallCount(DosService::Write), writes);
    EXPECT_EQ(fb_->Keys[r.keyNr]->FirstFree, head);
  }

  // So is one whose file length cannot be learnt.
  ResetEngineStatus();
  FaultFailCall(DosService::Seek, 1, kDosInvalidHandle);
  const long writes = FaultCallCount(DosService::Write);
  LinkFreed(*fb_, 3, 0);
  EXPECT_EQ(EngineError, kErrRepair);
  EXPECT_EQ(FaultCallCount(DosService::Write), writes);
  EXPECT_EQ(fb_->Keys[0]->FirstFree, 3);
}

TEST_P(RecoveryStepTest, FlushDataFileWritesTheHeaderOnlyWhenNeeded) {
  WriteDb();
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  fb_->Keys[0]->AllocCount = 99;

  fb_->SaveMode = true;
  FlushDataFile(*fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(Data(), data0_);  // save mode, not dirty: only the commit

  fb_->Keys[0]->HeaderDirty = true;
  FlushDataFile(*fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_FALSE(fb_->Keys[0]->HeaderDirty);
  EXPECT_EQ(Data().substr(8, 4), LE32(99));

  fb_->Keys[0]->AllocCount = 98;
  fb_->SaveMode = false;
  FlushDataFile(*fb_);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(Data().substr(8, 4), LE32(98));
}

// A page record may only write a row that exists or that the dialog file's own
// page records could have allocated, one row each, in any order. The board
// holds rows 0 to 4.
TEST_P(RecoveryTest, PageRecordsReachNoFartherThanTheDialogFileCouldAllocate) {
  constexpr int32_t kRows = 5;
  const auto one = IndexEntries(kKeyLen1, 1, 40);
  const auto other = IndexEntries(kKeyLen2, 1, 41);
  const std::string dataImage = HeaderImage(0, 0, 4, kRecLen, 2, 0, 0);
  struct Case {
    const char* name;
    std::function<void(DialogBuilder&)> dialogFile;
    bool accepted;
  };
  const Case cases[] = {
      {"the row past the end", [&](DialogBuilder& d) { d.Page(1, kRows, 1, one).End(); }, true},
      {"two rows past with one page record",
       [&](DialogBuilder& d) { d.Page(1, kRows + 1, 1, one).End(); }, false},
      {"three rows past, the farthest first",
       [&](DialogBuilder& d) { d.Page(1, kRows + 2, 1, one).Page(1, kRows, 2, one).Page(1, kRows + 1, 3, one).End(); },
       true},
      {"a header record between counts for nothing",
       [&](DialogBuilder& d) {
         d.Page(1, kRows + 1, 1, one).Header(0, dataImage, kNoFreedHead).Page(2, kRows, 2, other).End();
       },
       true},
      {"no end record: the pages up to the file's end count",
       [&](DialogBuilder& d) { d.Page(1, kRows + 1, 1, one).Page(2, kRows, 2, other); }, true},
      {"a cut page record counts for nothing",
       [&](DialogBuilder& d) {
         DialogBuilder cut;
         cut.Page(1, kRows, 2, one);
         d.Page(1, kRows + 1, 1, one).Raw(cut.bytes.substr(1, cut.bytes.size() - 2));
       },
       false},
      {"pages behind the end record count for nothing",
       [&](DialogBuilder& d) { d.Page(1, kRows + 1, 1, one).End().Page(1, kRows, 2, one); }, false},
      {"pages behind an invalid kind count for nothing",
       [&](DialogBuilder& d) { d.Page(1, kRows + 1, 1, one).Raw(std::string("\0\0", 2)).Page(1, kRows, 2, one); },
       false},
      {"far past the end among a few records",
       [&](DialogBuilder& d) { d.Page(1, 1000000, 1, one).Page(1, kRows, 2, one).Page(2, kRows, 3, other).End(); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb();
    DialogBuilder d;
    c.dialogFile(d);
    WriteDialog(d.bytes);
    Open();
    if (c.accepted) {
      ASSERT_TRUE(EngineOk) << EngineError;
      ExpectDialogFileDone();
      EXPECT_LE(Index().size(), static_cast<std::size_t>((kRows + 3) * kRowLen));
      CloseFileblock(fb_);
    } else {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, kErrRepair);
      EXPECT_EQ(fb_, nullptr);
      // The refused page is the dialog file's first record: nothing applied.
      EXPECT_EQ(Index(), index0_);
      EXPECT_EQ(Dialog(), d.bytes);
    }
  }
}

// The board of the safety campaign: an index of KeyLen 25 holding its
// header row alone (2,114 bytes) and a 191-byte dialog file whose page record
// names page 1,000,000; applied, it grew the index file to 2,114,000,108
// bytes.
TEST_P(RecoveryTest, CampaignDialogFileDoesNotGrowTheIndexFileToGigabytes) {
  constexpr int kKeyLen = 25;
  FixtureDb board;
  board.recLen = kRecLen;
  for (const char* n : {"SYSOP", "JOHN SMITH", "MARY JONES"}) board.users.push_back(FixtureUser{n});
  FixtureIndex index;
  index.keyLen = kKeyLen;
  board.indexes = {index};
  db_ = board;
  WriteDb();
  ASSERT_EQ(index0_.size(), 2114u);
  DialogBuilder d;
  d.Page(1, 1000000, 0, IndexEntries(kKeyLen, 3, 1))
      .Header(1, HeaderImage(0, 0, 1, PageRecLen(kKeyLen), 0, 0, 0), kNoFreedHead)
      .Header(0, HeaderImage(-1, 0, 3, kRecLen, 1, 0, 0), kNoFreedHead)
      .End();
  ASSERT_EQ(d.bytes.size(), 191u);
  WriteDialog(d.bytes);
  Open();
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrRepair);
  EXPECT_EQ(fb_, nullptr);
  EXPECT_EQ(std::filesystem::file_size(dir_.file("allusers.IX")), 2114u);
  EXPECT_EQ(Index(), index0_);
  EXPECT_EQ(Dialog(), d.bytes);
}

}  // namespace

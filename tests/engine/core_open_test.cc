/*
 * Tests the step that opens a database's data and index files and builds the in-memory record for
 * them, along with the list of open records and the reading and writing of file headers. A typical
 * test writes a fixture database to a scratch directory, may damage it or arm a file or heap
 * fault, and then opens it. It checks the resulting record or the error code. The open is undone
 * by hand, after which heap bytes, file handles and the global list must be back where they
 * started. Header tests compare whole file images from before and after a write.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/core_open.h"
#include "engine/fileblock.h"
#include "engine/headers.h"
#include "engine/open_list.h"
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

constexpr uint8_t kMode = kDosReadWrite;

// Takes a core-opened Fileblock apart again without the public close.
void CloseCore(Fileblock*& fb) {
  // A null variable is accepted, so a test can call this whether or not its open succeeded. The
  // pointer is taken by reference and cleared because the record is gone after the undo.
  if (!fb) return;
  UndoCoreOpen(fb);
  fb = nullptr;
}

FixtureIndex Index(int keyLen) {
  FixtureIndex ix;
  ix.keyLen = keyLen;
  return ix;
}

// Gives nearly every header field a value of its own, so that a field read from the wrong offset
// shows up as a mismatch. Key lengths 1 and 30 are the two ends of the accepted range: the page
// record lengths for 0 and 31 are refused further down.
FixtureDb ThreeIndexDb() {
  FixtureDb db;
  db.recLen = 64;
  db.firstFree = -1;
  db.freeCount = 7;
  db.allocCount = 42;
  db.users = {{"SYSOP"}, {"JOE"}};
  FixtureIndex a = Index(1);
  a.firstFree = 3;
  a.freeCount = 1;
  a.allocCount = 9;
  a.hdrLong16 = -5;
  a.hdrByte20 = 0xEE;
  a.hdrLong22 = 0x01020304;
  db.indexes = {a, Index(2), Index(30)};
  return db;
}

// Holds the leak check shared by the tests. Files are written through dir.file() but opened by
// bare name, so both ways must lead to the same directory.
class CoreOpenTest : public EngineTest {
 public:
  void SetUp() override {
    // The list is global, so a record left by an earlier test would spoil the counts here. Stop
    // before setting anything up.
    ASSERT_EQ(OpenFileblockList, nullptr);
    EngineTest::SetUp();
    // Taken after the base set-up, so whatever that allocates is part of the baseline and not
    // reported as a leak.
    liveBefore = HeapLiveBytes();
  }
  void TearDown() override {
    // Core opens are undone by hand: they have no dialog file to close.
    while (OpenFileblockList) {
      // CloseCore clears the variable it is given, so it gets a local copy instead of the list
      // node's own field. The loop ends only because the undo also takes the record off the list.
      Fileblock* fb = OpenFileblockList->Block;
      CloseCore(fb);
    }
    EngineTest::TearDown();
  }

  // Nothing allocated, nothing open, nothing listed.
  void ExpectNothingLeft() {
    EXPECT_EQ(HeapLiveBytes(), liveBefore);
    EXPECT_EQ(DosOpenHandleCount(), 0);
    EXPECT_EQ(OpenFileblockList, nullptr);
  }

  std::string Bytes(const std::string& name) { return ReadFileBytes(dir.file(name)); }

  ScratchDir dir;
  int32_t liveBefore = 0;
};

TEST_F(CoreOpenTest, BuildsTheRecordFromTheHeaders) {
  WriteFixtureDb(ThreeIndexDb(), dir.file("allusers"));
  Fileblock* fb = nullptr;
  OpenFileblockCore(fb, "allusers", kMode);
  ASSERT_TRUE(EngineOk) << EngineError;
  ASSERT_NE(fb, nullptr);
  EXPECT_TRUE(IsOpenFileblock(fb));
  EXPECT_EQ(std::string(fb->DataFile.Name), "allusers.DAT");
  EXPECT_EQ(std::string(fb->IndexFile.Name), "allusers.IX");
  EXPECT_NE(fb->DataFile.Handle, -1);
  EXPECT_NE(fb->IndexFile.Handle, -1);
  EXPECT_EQ(fb->DialogFile.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 2);
  EXPECT_FALSE(fb->SaveMode);
  EXPECT_EQ(fb->NumKeys, 3);
  // The sum of the three page record lengths: 626 + 688 + 2424 = 3738.
  EXPECT_EQ(fb->RowLen, 3738);

  const KeyDescriptor& data = *fb->Keys[0];
  EXPECT_EQ(data.FirstFree, -1);
  EXPECT_EQ(data.FreeCount, 7);
  EXPECT_EQ(data.AllocCount, 42);
  EXPECT_EQ(data.RecLen, 64);
  EXPECT_FALSE(data.HeaderDirty);

  struct Want {
    int32_t recLen, slot;
    uint8_t keyLen;
  };
  // A page record length is 564 + 62 * key length: 626 for 1, 688 for 2 and 2424 for 30. Each slot
  // starts where the one before it ends, so the third is at 626 + 688 = 1314.
  const Want want[] = {{626, 0, 1}, {688, 626, 2}, {2424, 1314, 30}};
  // Keys[0] describes the data file, so index descriptors start at 1 while the table of wanted
  // values starts at 0.
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const KeyDescriptor& k = *fb->Keys[i];
    EXPECT_EQ(k.RecLen, want[i - 1].recLen);
    EXPECT_EQ(k.SlotOffset, want[i - 1].slot);
    EXPECT_EQ(k.KeyLen, want[i - 1].keyLen);
    EXPECT_FALSE(k.HeaderDirty);
    EXPECT_FALSE(k.PosReset);
    EXPECT_EQ(k.PosState, SequentialPosition::None);
  }
  const KeyDescriptor& a = *fb->Keys[1];
  EXPECT_EQ(a.FirstFree, 3);
  EXPECT_EQ(a.FreeCount, 1);
  EXPECT_EQ(a.AllocCount, 9);
  EXPECT_EQ(a.HdrLong16, -5);
  EXPECT_EQ(a.HdrByte20, 0xEE);
  EXPECT_EQ(a.HdrLong22, 0x01020304);
  CloseCore(fb);
  ExpectNothingLeft();
}

TEST_F(CoreOpenTest, ZeroKeysOpenTheDataFileAlone) {
  FixtureDb db;
  WriteFixtureDb(db, dir.file("allusers"));
  Fileblock* fb = nullptr;
  OpenFileblockCore(fb, "allusers", kMode);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(fb->NumKeys, 0);
  EXPECT_EQ(fb->RowLen, 0);
  // Without keys the index file is not opened at all, which leaves one handle in use instead of
  // two.
  EXPECT_EQ(fb->IndexFile.Handle, -1);
  EXPECT_EQ(DosOpenHandleCount(), 1);
  EXPECT_EQ(fb->Keys[0]->RecLen, 1024);
  CloseCore(fb);
  ExpectNothingLeft();
}

TEST_F(CoreOpenTest, AcceptedShapes) {
  struct Row {
    const char* what;
    std::function<void(FixtureDb&)> shape;
    int8_t numKeys;
    std::string name;
  };
  const std::vector<Row> rows = {
      {"100 keys", [](FixtureDb& db) { db.indexes.assign(100, Index(1)); }, 100, "allusers"},
      {"only byte 16 counts",
       [](FixtureDb& db) {
         db.indexes = {Index(5)};
         // Stored low byte first, this puts 1 in byte 16 and 0x7F in byte 18. Reading more than
         // byte 16 would give a huge count and a refusal.
         db.numKeysOverride = 0x7F0001;
       },
       1, "allusers"},
      {"blanks dropped", [](FixtureDb& db) { db.indexes = {Index(5)}; }, 1, "  all  users "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FixtureDb db;
    row.shape(db);
    WriteFixtureDb(db, dir.file("allusers"));
    Fileblock* fb = nullptr;
    ResetEngineStatus();
    OpenFileblockCore(fb, row.name, kMode);
    ASSERT_TRUE(EngineOk) << EngineError;
    EXPECT_EQ(fb->NumKeys, row.numKeys);
    CloseCore(fb);
    ExpectNothingLeft();
  }
}

// The name splits at its first semicolon only: "A" becomes the base of the data file, and the
// rest, "B;C", with its own semicolon kept, the base of the index file.
TEST_F(CoreOpenTest, SplitNameOpensDataAndIndexUnderTheirOwnBases) {
  FixtureDb db;
  db.indexes = {Index(4)};
  WriteFileBytes(dir.file("A.DAT"), BuildDataFile(db));
  WriteFileBytes(dir.file("B;C.IX"), BuildIndexFile(db));
  Fileblock* fb = nullptr;
  OpenFileblockCore(fb, "A;B;C", kMode);
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(std::string(fb->IndexFile.Name), "B;C.IX");
  CloseCore(fb);
}

// Every refusal of the core open, in the order it checks: the variable
// stays null and nothing is left open, allocated or listed.
TEST_F(CoreOpenTest, RefusalsLeaveNothingBehind) {
  struct Row {
    const char* what;
    std::function<void(FixtureDb&)> shape;  // the database as written
    std::function<void(CoreOpenTest&)> after;  // damage done after writing
    int16_t code;
    // Rows that leave these out accept any length. The fixture's default length is 1024, so a
    // minimum of 1025 refuses it from below and a range of 21 to 1023 refuses it from above.
    int32_t minRecLen = INT32_MIN;  // the data record lengths the caller takes
    int32_t maxRecLen = INT32_MAX;
  };
  auto none = [](CoreOpenTest&) {};
  auto keyed = [](FixtureDb& db) { db.indexes = {Index(1)}; };
  const std::vector<Row> rows = {
      {"missing data file", [](FixtureDb&) {},
       [](CoreOpenTest& t) { std::remove(t.dir.file("allusers.DAT").c_str()); },
       kErrFileNotFound},
      {"missing index file", [](FixtureDb& db) { db.indexes = {Index(3)}; },
       [](CoreOpenTest& t) { std::remove(t.dir.file("allusers.IX").c_str()); },
       kErrIndexCorrupt},
      {"data file shorter than its header", [](FixtureDb&) {},
       [](CoreOpenTest& t) {
         // A header takes 26 bytes, so 25 leave it one byte short.
         WriteFileBytes(t.dir.file("allusers.DAT"), t.Bytes("allusers.DAT").substr(0, 25));
       },
       kErrRead},
      {"index file ends inside the second header",
       [](FixtureDb& db) { db.indexes = {Index(1), Index(1)}; },
       [](CoreOpenTest& t) {
         // The second header starts at offset 626, right after the first slot, and lacks its last
         // byte. The first header still reads well, so the failure comes with the record partly
         // built.
         WriteFileBytes(t.dir.file("allusers.IX"), t.Bytes("allusers.IX").substr(0, 626 + 25));
       },
       kErrRead},
      {"101 keys", [](FixtureDb& db) { db.numKeysOverride = 101; }, none, kErrTooManyKeys},
      {"key count -1", [](FixtureDb& db) { db.numKeysOverride = 0xFF; }, none, kErrTooManyKeys},
      {"key count -128", [](FixtureDb& db) { db.numKeysOverride = 0x80; }, none,
       kErrTooManyKeys},
      {"page record length 564",
       [](FixtureDb& db) {
         // 564 is what the length formula gives for key length 0: 564 + 62 * 0.
         db.indexes = {Index(1)};
         db.indexes[0].recLenOverride = 564;
       },
       none, kErrKeyLenPageSize},
      {"page record length 627",
       [](FixtureDb& db) {
         // One more than the length for key length 1. No whole key length gives 627, since the
         // next valid value is 688.
         db.indexes = {Index(1)};
         db.indexes[0].recLenOverride = 627;
       },
       none, kErrKeyLenPageSize},
      {"page record length 2486",
       [](FixtureDb& db) {
         // 564 + 62 * 31 = 2486, the length for a key one byte over the maximum of 30.
         db.indexes = {Index(1)};
         db.indexes[0].recLenOverride = 2486;
       },
       none, kErrKeyLenPageSize},
      {"page record length that wraps in 32 bits",
       [](FixtureDb& db) {
         db.indexes = {Index(1)};
         // Times 10000 this wraps in 32 bits onto a value that passes.
         db.indexes[0].recLenOverride = 15892005;
       },
       none, kErrKeyLenPageSize},
      {"second index bad", [](FixtureDb& db) {
         // The first index is valid, so the refusal has to come from checking the second one as
         // well.
         db.indexes = {Index(1), Index(1)};
         db.indexes[1].recLenOverride = 0;
         db.indexes[1].keyLen = 31;
       },
       none, kErrKeyLenPageSize},
      {"index suspect", [](FixtureDb& db) {
         db.indexes = {Index(1)};
         db.indexSuspect = 1;
       },
       none, kErrIndexCorrupt},
      {"index suspect hides behind a bad page record length",
       [](FixtureDb& db) {
         // Both faults are present, and the code shows which check comes first: page record
         // lengths are tested before the suspect mark.
         db.indexes = {Index(1)};
         db.indexes[0].recLenOverride = 627;
         db.indexSuspect = 1;
       },
       none, kErrKeyLenPageSize},
      {"index suspect without keys", [](FixtureDb& db) { db.indexSuspect = 7; }, none,
       kErrIndexCorrupt},
      // The record length the caller takes is the last check.
      {"record length below what the caller takes", keyed, none, kErrRecLen, 1025, INT32_MAX},
      {"record length above what the caller takes, no index", [](FixtureDb&) {}, none, kErrRecLen,
       21, 1023},
      {"a refused record length hides behind the index suspect",
       [](FixtureDb& db) {
         db.indexes = {Index(1)};
         db.indexSuspect = 1;
       },
       none, kErrIndexCorrupt, 1025, INT32_MAX},
      {"a refused record length hides behind a bad page record length",
       [](FixtureDb& db) {
         db.indexes = {Index(1)};
         db.indexes[0].recLenOverride = 627;
       },
       none, kErrKeyLenPageSize, 1025, INT32_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetPlatformForTest();
    // Rows share one directory, so a row without indexes must not find the index file of an
    // earlier row.
    std::remove(dir.file("allusers.IX").c_str());
    FixtureDb db;
    row.shape(db);
    WriteFixtureDb(db, dir.file("allusers"));
    row.after(*this);
    // A variable that holds some other record keeps it.
    Fileblock stranger;
    // The stranger is not on the open list, so it does not count as already open. The open goes on
    // to the real checks, and a failure must leave this pointer as it was.
    Fileblock* fb = &stranger;
    OpenFileblockCore(fb, "allusers", kMode, row.minRecLen, row.maxRecLen);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, row.code);
    EXPECT_EQ(fb, &stranger);
    ExpectNothingLeft();
  }
}

TEST_F(CoreOpenTest, FileOpenCodesOfTheDataFilePassThroughButNotOfTheIndexFile) {
  FixtureDb db;
  db.indexes = {Index(1)};
  WriteFixtureDb(db, dir.file("allusers"));
  struct Row {
    long call;
    int dosCode;
    int16_t code;
  };
  // Open call 1 is the data file and call 2 the index file. The same DOS code, no handles left,
  // gives kErrTooManyFiles on the first call but kErrIndexCorrupt on the second.
  for (const Row row : {Row{1, kDosNoHandles, kErrTooManyFiles},
                        Row{1, kDosInvalidAccess, kErrInternalAccess},
                        Row{1, kDosAccessDenied, kErrInternal},
                        Row{2, kDosNoHandles, kErrIndexCorrupt}}) {
    SCOPED_TRACE(row.call * 100 + row.dosCode);
    ResetPlatformForTest();
    FaultFailCall(DosService::Open, row.call, row.dosCode);
    Fileblock* fb = nullptr;
    OpenFileblockCore(fb, "allusers", kMode);
    EXPECT_EQ(EngineError, row.code);
    EXPECT_EQ(fb, nullptr);
    ExpectNothingLeft();
  }
}

TEST_F(CoreOpenTest, FreeMemoryIsTestedBeforeTheRecordAndTheDescriptors) {
  FixtureDb db;
  db.indexes = {Index(1), Index(2)};
  WriteFixtureDb(db, dir.file("allusers"));
  const int32_t record = static_cast<int32_t>(sizeof(Fileblock));
  // Two indexes need three descriptors, because the data file has one too, and each also needs a
  // pointer in the Keys array.
  const int32_t keys = 3 * static_cast<int32_t>(sizeof(KeyDescriptor) + sizeof(KeyDescriptor*));
  struct Row {
    int32_t budget;
    int16_t code;
  };
  for (const Row row : {Row{record - 1, kErrFileblockMemory},
                        Row{record + keys - 1, kErrDescriptorMemory}}) {
    SCOPED_TRACE(row.budget);
    ResetPlatformForTest();
    // The budget covers everything live on the heap, so the baseline is added. Each row is one
    // byte short of what the next step needs.
    HeapSetBudget(liveBefore + row.budget);
    Fileblock* fb = nullptr;
    OpenFileblockCore(fb, "allusers", kMode);
    EXPECT_EQ(EngineError, row.code);
    // The first row fails before anything is allocated. The second gets the record but is refused
    // before the Keys array, so exactly one allocation has been made.
    EXPECT_EQ(HeapAllocCount(), row.code == kErrFileblockMemory ? 0 : 1);
    ExpectNothingLeft();
  }
}

// An allocation that fails although the memory test passed counts as that
// test failing, with its code and its undo.
TEST_F(CoreOpenTest, EachFailedAllocationGivesItsCodeAndLeaksNothing) {
  FixtureDb db;
  db.indexes = {Index(1), Index(2)};
  WriteFixtureDb(db, dir.file("allusers"));
  Fileblock* probe = nullptr;
  HeapResetCounters();
  OpenFileblockCore(probe, "allusers", kMode);
  ASSERT_TRUE(EngineOk);
  // A clean open is counted first, so that the loop below can fail each of its allocations in
  // turn.
  const long allocations = HeapAllocCount();
  CloseCore(probe);
  // The record, the Keys array, three descriptors, the list node.
  ASSERT_EQ(allocations, 6);
  for (long k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(k);
    ResetPlatformForTest();
    HeapFailAllocation(k);
    Fileblock* fb = nullptr;
    OpenFileblockCore(fb, "allusers", kMode);
    EXPECT_FALSE(EngineOk);
    // Allocations 1 and 6, the record and the list node, share one code. Allocations 2 to 5, the
    // Keys array and the descriptors, share the other.
    const int16_t want = (k == 1 || k == allocations) ? kErrFileblockMemory : kErrDescriptorMemory;
    EXPECT_EQ(EngineError, want);
    EXPECT_EQ(fb, nullptr);
    ExpectNothingLeft();
  }
}

TEST_F(CoreOpenTest, AnOpenVariableIsRefusedAndASecondVariableGetsItsOwnRecord) {
  FixtureDb db;
  db.indexes = {Index(1)};
  WriteFixtureDb(db, dir.file("allusers"));
  Fileblock* first = nullptr;
  OpenFileblockCore(first, "allusers", kMode);
  ASSERT_TRUE(EngineOk);
  Fileblock* const kept = first;

  OpenFileblockCore(first, "allusers", kMode);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrAlreadyOpen);
  EXPECT_EQ(first, kept);
  EXPECT_TRUE(IsOpenFileblock(first));
  // The refused open must not touch the first record or open files of its own, so the handle count
  // stays at 2.
  EXPECT_EQ(DosOpenHandleCount(), 2);

  Fileblock* second = nullptr;
  OpenFileblockCore(second, "allusers", kMode);
  ASSERT_TRUE(EngineOk);
  EXPECT_NE(second, first);
  EXPECT_TRUE(IsOpenFileblock(second));
  EXPECT_EQ(DosOpenHandleCount(), 4);
  CloseCore(second);
  CloseCore(first);
  ExpectNothingLeft();
}

TEST_F(CoreOpenTest, VariableNotInTheListIsNoObstacle) {
  FixtureDb db;
  WriteFixtureDb(db, dir.file("allusers"));
  Fileblock unlisted;
  Fileblock* fb = &unlisted;
  OpenFileblockCore(fb, "allusers", kMode);
  ASSERT_TRUE(EngineOk);
  // The old pointer is simply replaced, since only membership in the open list makes a variable
  // count as open.
  EXPECT_NE(fb, &unlisted);
  CloseCore(fb);
}

TEST_F(CoreOpenTest, OpenListKeepsOrderAndIgnoresStrangers) {
  Fileblock a, b, c, stranger;
  AddOpenFileblock(&a);
  AddOpenFileblock(&b);
  AddOpenFileblock(&c);
  ASSERT_TRUE(EngineOk);
  RemoveOpenFileblock(&stranger);
  EXPECT_TRUE(EngineOk);
  // Removes the middle node, which requires relinking a to c. Taking out a and c afterwards covers
  // the head and the last remaining node.
  RemoveOpenFileblock(&b);
  ASSERT_NE(OpenFileblockList, nullptr);
  EXPECT_EQ(OpenFileblockList->Block, &a);
  ASSERT_NE(OpenFileblockList->Next, nullptr);
  EXPECT_EQ(OpenFileblockList->Next->Block, &c);
  EXPECT_EQ(OpenFileblockList->Next->Next, nullptr);
  EXPECT_FALSE(IsOpenFileblock(&b));
  RemoveOpenFileblock(&a);
  RemoveOpenFileblock(&c);
  ExpectNothingLeft();

  // One byte less than a list node needs, so the add fails and must leave the list empty.
  HeapSetBudget(liveBefore + static_cast<int32_t>(sizeof(OpenFileblockNode)) - 1);
  AddOpenFileblock(&a);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrFileblockMemory);
  ExpectNothingLeft();
}

class HeaderTest : public CoreOpenTest {
 protected:
  // Returns null if the open fails. The check is an EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  Fileblock* Open(const FixtureDb& db) {
    WriteFixtureDb(db, dir.file("allusers"));
    Fileblock* fb = nullptr;
    OpenFileblockCore(fb, "allusers", kMode);
    EXPECT_TRUE(EngineOk) << EngineError;
    return fb;
  }
};

TEST_F(HeaderTest, DataHeaderWriteRewritesItsBytesAndKeepsTheReservedOnes) {
  FixtureDb db;
  db.indexes = {Index(1)};
  db.numKeysOverride = 0x7F0001;  // stray bytes 17 and 18
  db.reserved21 = 0xAB;
  db.reserved22 = 0x12345678;
  Fileblock* fb = Open(db);
  const std::string before = Bytes("allusers.DAT");
  fb->Keys[0]->FirstFree = -3;
  fb->Keys[0]->FreeCount = 0x0A0B0C0D;
  EngineOk = false;  // a header write starts afresh
  WriteHeader(*fb, 0, 1);
  ASSERT_TRUE(EngineOk);
  std::string want = before;
  // Only bytes 0 to 20 are rewritten. The key count fills bytes 16 to 19, which clears the stray
  // 0x7F in byte 18, and the last argument of WriteHeader goes to byte 20. Byte 21 onwards has to
  // survive.
  want.replace(0, 21, HeaderImage(-3, 0x0A0B0C0D, 0, 1024, 1, 1, 0).substr(0, 21));
  EXPECT_EQ(Bytes("allusers.DAT"), want);
  EXPECT_EQ(static_cast<uint8_t>(want[21]), 0xAB);

  // A negative key count is written sign-extended.
  fb->NumKeys = -2;
  WriteHeader(*fb, 0, 0);
  EXPECT_EQ(Bytes("allusers.DAT").substr(16, 4), std::string("\xFE\xFF\xFF\xFF", 4));
  // The real count is put back so that taking the record apart does not work with -2.
  fb->NumKeys = 1;
  CloseCore(fb);
}

TEST_F(HeaderTest, IndexHeaderWriteSkipsByte21AndLandsInItsSlot) {
  FixtureDb db;
  db.indexes = {Index(1), Index(2)};
  db.indexes[1].reserved21 = 0xCD;
  Fileblock* fb = Open(db);
  const std::string before = Bytes("allusers.IX");
  KeyDescriptor& k = *fb->Keys[2];
  k.FirstFree = 5;
  k.FreeCount = 6;
  k.AllocCount = 7;
  k.HdrLong16 = -8;
  k.HdrByte20 = 9;
  k.HdrLong22 = 0x0A0B0C0D;
  WriteHeader(*fb, 2, 1);  // the byte is the data file's only
  ASSERT_TRUE(EngineOk);
  std::string image = HeaderImage(5, 6, 7, 688, -8, 9, 0x0A0B0C0D);
  // The index header write leaves byte 21 alone, so the expected image takes the value the fixture
  // put there.
  image[21] = static_cast<char>(0xCD);
  std::string want = before;
  // Index 2 has its slot at 626, after the 626 bytes of index 1. Comparing the whole file also
  // proves that the first slot is unchanged.
  want.replace(626, 26, image);
  EXPECT_EQ(Bytes("allusers.IX"), want);
  CloseCore(fb);
}

TEST_F(HeaderTest, ShortRecordsKeepRecordOneOutOfTheHeaderWrite) {
  // Record 1 starts at offset recLen, and a full data header write covers 21 bytes. With length 21
  // it just fits. With length 20 it has to stop one byte early, because byte 20 already belongs to
  // record 1.
  for (int32_t recLen : {20, 21}) {
    SCOPED_TRACE(recLen);
    FixtureDb db;
    db.recLen = recLen;
    db.users = {{"ABCDEFGHIJKLMNO"}};
    Fileblock* fb = Open(db);
    const std::string before = Bytes("allusers.DAT");
    WriteHeader(*fb, 0, 1);
    ASSERT_TRUE(EngineOk);
    const std::string after = Bytes("allusers.DAT");
    EXPECT_EQ(after.substr(recLen), before.substr(recLen)) << "record 1 untouched";
    EXPECT_EQ(after[20], recLen == 21 ? '\x01' : before[20]);
    CloseCore(fb);
  }
}

TEST_F(HeaderTest, FailedHeaderTransfersLeaveTheFileLayerCode) {
  FixtureDb db;
  db.indexes = {Index(1)};
  Fileblock* fb = Open(db);
  const std::string before = Bytes("allusers.DAT");
  // Makes the next write fail. The file must then still match its earlier image, and the error
  // code is the one for the DOS failure, not one specific to headers.
  FaultFailCall(DosService::Write, 1, kDosInvalidHandle);
  WriteHeader(*fb, 0, 1);
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, kErrInvalidDescriptor);
  EXPECT_EQ(Bytes("allusers.DAT"), before);

  KeyDescriptor k;
  k.SlotOffset = 0;
  // An arbitrary marker: if the failed read stored anything in this field, 77 would be gone.
  k.RecLen = 77;
  FaultFailCall(DosService::Read, 1, kDosAccessDenied);
  ReadHeader(*fb, 1, k, nullptr);
  EXPECT_EQ(EngineError, kErrInternal);
  EXPECT_EQ(k.RecLen, 77) << "a failed read changes nothing";
  CloseCore(fb);
}

}  // namespace

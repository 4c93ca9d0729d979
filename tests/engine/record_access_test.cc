// Reading data records by number and resetting an index's position.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "engine/status.h"
#include "platform/dos_errors.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// Keeps the data file's bytes beside the open Fileblock, so that what the engine delivers can be
// compared with the file itself.
class RecordAccessTest : public EngineTest {
 protected:
  void Open(const FixtureDb& db) {
    WriteFixtureDb(db, dir_.file("allusers"));
    // The bytes are taken before the open, so the expected values come from the fixture and do not
    // depend on the engine.
    data_ = ReadFileBytes(dir_.file("allusers.DAT"));
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  static FixtureDb Users(int32_t recLen, int count) {
    FixtureDb db;
    db.recLen = recLen;
    // Users are numbered from 1 because record 0 is the area with the file header. A database of 4
    // users therefore has 5 records, and record n begins at byte n * recLen.
    for (int i = 1; i <= count; ++i) db.users.push_back(FixtureUser{"USER " + std::to_string(i)});
    FixtureIndex ix;
    ix.keyLen = 10;
    db.indexes = {ix, ix};
    return db;
  }

  ScratchDir dir_;
  Fileblock* fb_ = nullptr;
  std::string data_;
};

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST_F(RecordAccessTest, ReadRecordByNumber) {
  Open(Users(64, 4));
  struct Case {
    int32_t recNr;
    bool ok;
  };
  const Case cases[] = {
      {0, true},   // the area that begins with the data-file header
      {1, true},
      {4, true},   // the last record
      {5, false},  // the one after it
      {-1, false},
      {67108865, false},  // 64 x (2^26 + 1) would wrap round to record 1
      {INT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recNr);
    // The filler shows which bytes a read has touched; after a refused record number the whole
    // buffer must still hold it.
    std::vector<uint8_t> buffer(64, 0xEE);
    EngineOk = false;  // a stale failure is cleared by the read
    ReadRecord(*fb_, c.recNr, buffer.data());
    if (c.ok) {
      ASSERT_TRUE(EngineOk) << EngineError;
      EXPECT_EQ(EngineError, 0);
      EXPECT_EQ(Bytes(buffer), data_.substr(static_cast<std::size_t>(c.recNr) * 64, 64));
    } else {
      EXPECT_FALSE(EngineOk);
      EXPECT_EQ(EngineError, kErrRead);
      EXPECT_EQ(Bytes(buffer), std::string(64, '\xEE'));
    }
  }
}

TEST_F(RecordAccessTest, RecordCutByTheFileEndKeepsWhatWasRead) {
  Open(Users(64, 2));
  CloseFileblock(fb_);
  // The file ends after 138 bytes: records 0 and 1 are whole, and 10 of the 64 bytes of record 2
  // remain. The read reports an error but leaves those 10 bytes in the buffer.
  WriteFileBytes(dir_.file("allusers.DAT"), data_.substr(0, 2 * 64 + 10));
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<uint8_t> buffer(64, 0xEE);
  ReadRecord(*fb_, 2, buffer.data());
  EXPECT_EQ(EngineError, kErrRead);
  EXPECT_EQ(Bytes(buffer).substr(0, 10), data_.substr(2 * 64, 10));
  EXPECT_EQ(Bytes(buffer).substr(10), std::string(54, '\xEE'));
}

TEST_F(RecordAccessTest, LongRecordsAreReadInPieces) {
  Open(Users(70000, 2));
  std::vector<uint8_t> buffer(70000);
  FaultReset();
  // A record of 70000 bytes is too long for one read, so it takes two; record 2 begins at 2 *
  // 70000 = 140000.
  ReadRecord(*fb_, 2, buffer.data());
  ASSERT_TRUE(EngineOk) << EngineError;
  EXPECT_EQ(Bytes(buffer), data_.substr(140000, 70000));
  EXPECT_EQ(FaultCallCount(DosService::Read), 2);
}

TEST_F(RecordAccessTest, RefusedReadsGiveTheFileLayersCodes) {
  Open(Users(64, 2));
  struct Case {
    const char* name;
    DosService service;
    int dosCode;  // kDosOk: a pending text-file error instead
    int16_t expected;
  };
  const Case cases[] = {
      {"seek refused", DosService::Seek, kDosInvalidHandle, kErrInvalidDescriptor},
      {"read refused", DosService::Read, kDosAccessDenied, kErrInternal},
      {"pending text-file error", DosService::Any, kDosOk, kErrInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultReset();
    // kDosOk marks the row without a DOS failure, where the error is left pending before the call.
    // The read must pick it up and clear it, or it would surface in some later operation.
    if (c.dosCode == kDosOk) {
      SetPendingIo(2);
    } else {
      FaultFailCall(c.service, 1, c.dosCode);
    }
    std::vector<uint8_t> buffer(64);
    ReadRecord(*fb_, 1, buffer.data());
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.expected);
    EXPECT_EQ(TakeIoResult(), 0);  // nothing left pending
  }
}

// 150 users in records of 1,000 bytes: 151 records, 65 to a read.
class ReadRecordsTest : public RecordAccessTest {
 protected:
  static constexpr int32_t kLen = 1000;
  static constexpr int32_t kRecords = 151;

  // Reads and checks that the records delivered are the file's own.
  int32_t Read(int32_t first, int32_t count) {
    // The extra byte keeps the buffer from being empty when count is zero or negative, and max
    // keeps a negative count from turning into a huge size.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::max(count, 0)) * kLen + 1, 0xEE);
    const int32_t got = ReadRecords(*fb_, first, count, buffer.data());
    if (got > 0) {
      // Compares just the records reported as delivered; nothing is claimed about the bytes behind
      // them.
      EXPECT_EQ(Bytes(buffer).substr(0, static_cast<std::size_t>(got) * kLen),
                data_.substr(static_cast<std::size_t>(first) * kLen, static_cast<std::size_t>(got) * kLen));
    }
    return got;
  }
};

struct RunCase {
  const char* what;
  int32_t first, count;
  int32_t got;
  int16_t code;  // 0: EngineOk
};

void ExpectOutcome(const RunCase& c, int32_t got) {
  EXPECT_EQ(got, c.got) << c.what;
  // EngineOk and EngineError have to agree: a code of 0 goes with success, and another code goes
  // with failure.
  EXPECT_EQ(EngineOk, c.code == 0) << c.what;
  EXPECT_EQ(EngineError, c.code) << c.what;
}

TEST_F(ReadRecordsTest, DeliversWhatReadRecordWouldRecordByRecord) {
  Open(Users(kLen, kRecords - 1));
  // Failing and successful runs alternate, so a success also has to reset the error code that the
  // run before it left behind. A run that reaches past the end still delivers the records up to
  // the end.
  const RunCase cases[] = {
      {"the whole file", 0, kRecords, kRecords, 0},
      {"more than the file holds", 0, 200, kRecords, kErrRead},
      {"up to the last record", 140, 11, 11, 0},
      {"one past the last record", 140, 12, 11, kErrRead},
      {"from past the end", kRecords, 3, 0, kErrRead},
      {"none", 5, 0, 0, 0},
      {"a negative record number", -1, 3, 0, kErrRead},
  };
  for (const RunCase& c : cases) {
    EngineOk = false;  // a stale failure is cleared
    ExpectOutcome(c, Read(c.first, c.count));
  }
  // Whole records in as few reads as the pieces allow: 65 + 65 + 21.
  FaultReset();
  EXPECT_EQ(Read(0, kRecords), kRecords);
  EXPECT_EQ(FaultCallCount(DosService::Read), 3);
}

TEST_F(ReadRecordsTest, AFileCutWithinARecordDeliversTheRecordsBeforeIt) {
  Open(Users(kLen, kRecords - 1));
  CloseFileblock(fb_);
  // Records 0 to 99 are whole and record 100 has 10 bytes. A partial record is not counted, so the
  // first run gives 100 and the run that starts at record 100 gives 0.
  WriteFileBytes(dir_.file("allusers.DAT"), data_.substr(0, 100 * kLen + 10));
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  ExpectOutcome({"cut in record 100", 0, kRecords, 100, kErrRead}, Read(0, kRecords));
  ExpectOutcome({"cut in the first record asked for", 100, 5, 0, kErrRead}, Read(100, 5));
}

TEST_F(ReadRecordsTest, NoRecordEndsPastThe32BitRange) {
  Open(Users(kLen, 2));
  CloseFileblock(fb_);
  // A sparse data file of the largest size: record 2,147,482 ends at byte
  // 2,147,483,000, the next one would end past 2^31 - 1.
  std::filesystem::resize_file(dir_.file("allusers.DAT"), INT32_MAX);
  OpenFileblock(fb_, "allusers");
  ASSERT_TRUE(EngineOk) << EngineError;
  std::vector<uint8_t> buffer(10 * kLen);
  // ReadRecords is called directly because the helper compares with the small fixture's bytes,
  // which do not reach these positions. Records 2147480 to 2147482 are delivered, three of the ten
  // asked for.
  ExpectOutcome({"the last three records", 2147480, 10, 3, kErrRead},
                ReadRecords(*fb_, 2147480, 10, buffer.data()));
  ExpectOutcome({"beyond them", 2147483, 1, 0, kErrRead}, ReadRecords(*fb_, 2147483, 1, buffer.data()));
  // Here the sum of first and count is 2^31, one more than an int32_t holds, so the range check
  // must not rely on that sum in 32 bits.
  ExpectOutcome({"far beyond", INT32_MAX - 1, 2, 0, kErrRead},
                ReadRecords(*fb_, INT32_MAX - 1, 2, buffer.data()));
}

TEST_F(ReadRecordsTest, ARefusedReadIsDoneAgainRecordByRecordUpToTheFirstThatFails) {
  Open(Users(kLen, kRecords - 1));
  struct Fault {
    DosService service;
    long k;
    int code;
  };
  struct Case {
    RunCase run;
    std::vector<Fault> faults;  // counted from the start of the read
  };
  const Case cases[] = {
      {{"the first read refused once", 0, kRecords, kRecords, 0}, {{DosService::Read, 1, kDosAccessDenied}}},
      {{"its seek refused once", 0, kRecords, kRecords, 0}, {{DosService::Seek, 1, kDosInvalidHandle}}},
      {{"the first read and then record 30 refused", 0, kRecords, 30, kErrInternal},
       {{DosService::Read, 1, kDosAccessDenied}, {DosService::Read, 32, kDosAccessDenied}}},
      {{"the second read and then its first record refused", 0, kRecords, 65, kErrInvalidDescriptor},
       {{DosService::Read, 2, kDosInvalidHandle}, {DosService::Read, 3, kDosInvalidHandle}}},
  };
  for (const Case& c : cases) {
    FaultReset();
    // Several failures are armed together, and their call numbers count from the reset just above.
    for (const Fault& f : c.faults) FaultFailCall(f.service, f.k, f.code);
    ExpectOutcome(c.run, Read(c.run.first, c.run.count));
    EXPECT_EQ(TakeIoResult(), 0) << c.run.what;
  }
  // A pending text-file error fails the first record, as it fails ReadRecord.
  FaultReset();
  SetPendingIo(2);
  // The repetition does not hide this error: it is reported for the first record, so the run
  // delivers nothing, and it is used up afterwards.
  ExpectOutcome({"a pending text-file error", 0, kRecords, 0, kErrInternal}, Read(0, kRecords));
  EXPECT_EQ(TakeIoResult(), 0);
}

TEST_F(RecordAccessTest, ResetKeyPositionOfEachIndex) {
  Open(Users(64, 1));
  // A state the engine never sets, to see which descriptors the reset touches.
  const auto other = static_cast<SequentialPosition>(5);
  // Marks descriptor 0 as well, which belongs to the data file, so a reset that strays to it is
  // noticed.
  auto setAll = [&] {
    for (int i = 0; i <= fb_->NumKeys; ++i) {
      fb_->Keys[i]->PosState = other;
      fb_->Keys[i]->PosReset = false;
    }
  };
  // Valid numbers run from 1 to NumKeys, here 2. Number 0 has a descriptor but is no index, and 3
  // is the first number past the end; a refusal must leave the descriptors unchanged.
  for (int16_t keyNr : {0, 3, -1, 100}) {
    SCOPED_TRACE(keyNr);
    setAll();
    ResetKeyPosition(*fb_, keyNr);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrInvalidKey);
    for (int i = 0; i <= fb_->NumKeys; ++i) {
      EXPECT_EQ(fb_->Keys[i]->PosState, other);
      EXPECT_FALSE(fb_->Keys[i]->PosReset);
    }
  }
  for (int16_t keyNr : {1, 2}) {
    SCOPED_TRACE(keyNr);
    setAll();
    EngineOk = false;
    ResetKeyPosition(*fb_, keyNr);
    ASSERT_TRUE(EngineOk) << EngineError;
    // Both fields change for the chosen index alone: its state becomes None and PosReset is set,
    // while the other descriptors keep their marks.
    for (int i = 0; i <= fb_->NumKeys; ++i) {
      EXPECT_EQ(fb_->Keys[i]->PosState, i == keyNr ? SequentialPosition::None : other);
      EXPECT_EQ(fb_->Keys[i]->PosReset, i == keyNr);
    }
  }
}

TEST_F(RecordAccessTest, FileblockWithoutIndexesRefusesEveryKey) {
  FixtureDb db = Users(64, 1);
  db.indexes.clear();
  Open(db);
  // With NumKeys at 0 even key 1 is out of range, so the check has to use the Fileblock's own
  // count.
  for (int16_t keyNr : {0, 1}) {
    ResetKeyPosition(*fb_, keyNr);
    EXPECT_EQ(EngineError, kErrInvalidKey);
  }
}

}  // namespace

// Reading data records by number and resetting an index's position.
#include "engine/record_access.h"

#include <gtest/gtest.h>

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
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

class RecordAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatformForTest();
    EngineInit(false);
  }
  void TearDown() override {
    if (fb_ != nullptr) CloseFileblock(fb_);
    ResetPlatformForTest();
  }

  void Open(const FixtureDb& db) {
    WriteFixtureDb(db, dir_.file("allusers"));
    data_ = ReadFileBytes(dir_.file("allusers.DAT"));
    OpenFileblock(fb_, "allusers");
    ASSERT_TRUE(EngineOk) << EngineError;
  }

  static FixtureDb Users(int32_t recLen, int count) {
    FixtureDb db;
    db.recLen = recLen;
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
    if (c.dosCode == kDosOk) {
      SetPendingIo(2);
    } else {
      FaultFailCall(c.service, 1, c.dosCode);
    }
    std::vector<uint8_t> buffer(64);
    ReadRecord(*fb_, 1, buffer.data());
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, c.expected);
    EXPECT_EQ(IoResult(), 0);  // nothing left pending
  }
}

TEST_F(RecordAccessTest, ResetKeyPositionOfEachIndex) {
  Open(Users(64, 1));
  auto setAll = [&] {
    for (int i = 0; i <= fb_->NumKeys; ++i) {
      fb_->Keys[i]->PosState = 5;
      fb_->Keys[i]->PosReset = false;
    }
  };
  for (int16_t keyNr : {0, 3, -1, 100}) {
    SCOPED_TRACE(keyNr);
    setAll();
    ResetKeyPosition(*fb_, keyNr);
    EXPECT_FALSE(EngineOk);
    EXPECT_EQ(EngineError, kErrInvalidKey);
    for (int i = 0; i <= fb_->NumKeys; ++i) {
      EXPECT_EQ(fb_->Keys[i]->PosState, 5);
      EXPECT_FALSE(fb_->Keys[i]->PosReset);
    }
  }
  for (int16_t keyNr : {1, 2}) {
    SCOPED_TRACE(keyNr);
    setAll();
    EngineOk = false;
    ResetKeyPosition(*fb_, keyNr);
    ASSERT_TRUE(EngineOk) << EngineError;
    for (int i = 0; i <= fb_->NumKeys; ++i) {
      EXPECT_EQ(fb_->Keys[i]->PosState, i == keyNr ? 0 : 5);
      EXPECT_EQ(fb_->Keys[i]->PosReset, i == keyNr);
    }
  }
}

TEST_F(RecordAccessTest, FileblockWithoutIndexesRefusesEveryKey) {
  FixtureDb db = Users(64, 1);
  db.indexes.clear();
  Open(db);
  for (int16_t keyNr : {0, 1}) {
    ResetKeyPosition(*fb_, keyNr);
    EXPECT_EQ(EngineError, kErrInvalidKey);
  }
}

TEST_F(RecordAccessTest, AdviseClearsAFailure) {
  Open(Users(64, 1));
  EngineOk = false;
  EngineError = kErrRead;
  AdviseFileblock(*fb_, 1);
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
}

}  // namespace

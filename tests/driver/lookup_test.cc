// The caller lookup over a database that takes several large reads: which
// record is found, that nothing is remembered between lookups, and where a
// lookup ends when the data file cannot be read to its end.
#include "driver/lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/lifecycle.h"
#include "engine/open_close.h"
#include "platform/dos_errors.h"
#include "platform/text_file.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// Records of 1,024 bytes: 63 to a read from record 1 on, so records 64 and
// 127 begin the second and the third read.
constexpr int32_t kLen = 1024;
constexpr int kUsers = 200;

class LookupTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    db_ = std::make_unique<UserDatabase>();
    fixture_.recLen = kLen;
    for (int i = 1; i <= kUsers; ++i) fixture_.users.push_back(FixtureUser{"USER " + std::to_string(i)});
    FixtureIndex index;
    index.keyLen = 10;
    fixture_.indexes.push_back(index);
  }

  void Name(int recNr, const std::string& name) { fixture_.users[static_cast<std::size_t>(recNr - 1)].name = name; }

  void Open() {
    std::filesystem::create_directory(dir_.file("DB"));
    WriteFixtureDb(fixture_, dir_.file("DB/allusers"));
    ASSERT_TRUE(OpenUserDatabase(*db_, "DB\\"));
  }

  // The data file changed behind the open database, as the BBS may do.
  void Rewrite() { WriteFileBytes(dir_.file("DB/allusers.DAT"), BuildDataFile(fixture_)); }

  ScratchDir dir_;
  FixtureDb fixture_;
  std::unique_ptr<UserDatabase> db_;
};

TEST_F(LookupTest, TheLowestRecordThatHoldsTheNameInAnyRead) {
  Name(63, "TWICE");  // the last record of the first read
  Name(64, "TWICE");
  Name(130, "LATER TWICE");
  Name(190, "LATER TWICE");
  Open();
  const struct {
    const char* name;
    int32_t number;
  } cases[] = {
      {"USER 5", 5},        {"TWICE", 63},          {"USER 65", 65},
      {"LATER TWICE", 130}, {"USER 200", 200},      {"user 200", kNoUserNumber},
      {"NOBODY", kNoUserNumber},
  };
  for (const auto& c : cases) EXPECT_EQ(FindUserNumber(*db_, c.name), c.number) << c.name;
}

TEST_F(LookupTest, EachLookupReadsTheFileAsItIsThen) {
  Name(150, "MOVER");
  Open();
  EXPECT_EQ(FindUserNumber(*db_, "MOVER"), 150);
  Name(150, "USER 150");
  Name(20, "MOVER");
  Rewrite();
  EXPECT_EQ(FindUserNumber(*db_, "MOVER"), 20);
  // New records at the end are found as well.
  fixture_.users.push_back(FixtureUser{"NEWCOMER"});
  Rewrite();
  EXPECT_EQ(FindUserNumber(*db_, "NEWCOMER"), kUsers + 1);
}

TEST_F(LookupTest, ALookupEndsAtTheFirstRecordThatCannotBeRead) {
  Name(99, "BEFORE THE CUT");
  Name(101, "AFTER THE CUT");
  Open();
  // The file now ends inside record 100, in the middle of the second read.
  const std::string data = ReadFileBytes(dir_.file("DB/allusers.DAT"));
  WriteFileBytes(dir_.file("DB/allusers.DAT"), data.substr(0, 100 * kLen + 7));
  EXPECT_EQ(FindUserNumber(*db_, "BEFORE THE CUT"), 99);
  EXPECT_EQ(FindUserNumber(*db_, "AFTER THE CUT"), kNoUserNumber);
}

TEST_F(LookupTest, ARefusedReadIsReadRecordByRecordAndTheFirstRefusedRecordEndsIt) {
  Name(70, "IN THE SECOND READ");
  Open();
  struct Case {
    const char* what;
    long secondRefused;  // 0: only the large read is refused
    int32_t number;
  };
  // Read 2 is the second large read (records 64 to 126); the reads after it
  // are its records one by one, 64 first.
  const Case cases[] = {
      {"the large read refused once", 0, 70},
      {"and a record after the caller's", 2 + 10, 70},
      {"and the caller's record", 2 + 7, kNoUserNumber},
      {"and a record before the caller's", 2 + 3, kNoUserNumber},
  };
  for (const Case& c : cases) {
    FaultReset();
    FaultFailCall(DosService::Read, 2, kDosAccessDenied);
    if (c.secondRefused != 0) FaultFailCall(DosService::Read, c.secondRefused, kDosAccessDenied);
    EXPECT_EQ(FindUserNumber(*db_, "IN THE SECOND READ"), c.number) << c.what;
    EXPECT_EQ(TakeIoResult(), 0) << c.what;
  }
}

}  // namespace

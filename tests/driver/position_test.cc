// The position file of runs with --new: its text read back, what counts as
// damaged, the copy it falls back to, and the write that keeps that copy.
#include "driver/position.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/config.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

Position Sample(int64_t offset) {
  Position p;
  p.UserFileDir = "C:\\WC\\USERS";
  p.ActivityLogName = "LOGS\\ACTIVITY.LOG";
  p.Log.Head = std::string("10:00 JOHN SMITH [Node 1]\r\n\x1A\xCD", 29);
  p.Log.HeadLength = static_cast<int32_t>(p.Log.Head.size());
  p.Log.HeadHash = HeadHash(p.Log.Head);
  p.Log.Volume = 2049;
  p.Log.FileId = 123456789012345ULL;
  p.Log.Offset = offset;
  p.Log.Anchor = "10:00 JOHN SMITH [Node 1] connected at 14400 bps on 21-DEC-26\r\n";
  return p;
}

RunConfig ConfigOf(const Position& p) {
  RunConfig c;
  c.ConfiguredUserFileDir = p.UserFileDir;
  c.ActivityLogName = p.ActivityLogName;
  return c;
}

void ExpectSame(const Position& a, const Position& b) {
  EXPECT_EQ(a.UserFileDir, b.UserFileDir);
  EXPECT_EQ(a.ActivityLogName, b.ActivityLogName);
  EXPECT_EQ(a.MovedByPlainRun, b.MovedByPlainRun);
  EXPECT_EQ(a.Log.Head, b.Log.Head);
  EXPECT_EQ(a.Log.HeadHash, b.Log.HeadHash);
  EXPECT_EQ(a.Log.Volume, b.Log.Volume);
  EXPECT_EQ(a.Log.FileId, b.Log.FileId);
  EXPECT_EQ(a.Log.Offset, b.Log.Offset);
  EXPECT_EQ(a.Log.Anchor, b.Log.Anchor);
  EXPECT_EQ(a.HasRange, b.HasRange);
  EXPECT_EQ(a.Range.Before, b.Range.Before);
  EXPECT_EQ(a.Range.BeforeAt, b.Range.BeforeAt);
  EXPECT_EQ(a.Range.LogAt, b.Range.LogAt);
  EXPECT_EQ(a.Range.End, b.Range.End);
  ASSERT_EQ(a.Range.Notices.size(), b.Range.Notices.size());
  for (std::size_t k = 0; k < a.Range.Notices.size(); ++k) {
    EXPECT_EQ(a.Range.Notices[k].DosName, b.Range.Notices[k].DosName);
    EXPECT_EQ(a.Range.Notices[k].Volume, b.Range.Notices[k].Volume);
    EXPECT_EQ(a.Range.Notices[k].FileId, b.Range.Notices[k].FileId);
    EXPECT_EQ(a.Range.Notices[k].Offset, b.Range.Notices[k].Offset);
  }
}

// A position with the range record of a run under way: a file read first,
// a notice appended to after its kept bytes, one the run creates.
Position WithRange(int64_t offset) {
  Position p = Sample(offset);
  p.HasRange = true;
  p.Range.Before = "LOGS\\ACTIVITY.001";
  p.Range.BeforeAt = offset;
  p.Range.LogAt = 0;
  p.Range.End = 812;
  p.Range.Notices.push_back(RangeNotice{"C:\\WC\\USERS\\USER1.BBS", 2049, 77, 1234});
  p.Range.Notices.push_back(RangeNotice{"C:\\WC\\USERS\\USER 12.BBS", 0, 0, 0});
  return p;
}

TEST(PositionTextTest, ReadsBackWhatWasWrittenAndRefusesEveryTornOrChangedText) {
  Position plain = Sample(5000);
  plain.MovedByPlainRun = true;
  for (const Position& p : {plain, WithRange(5000)}) {
    const std::string text = PositionText(p);
    Position back;
    ASSERT_TRUE(ParsePosition(text, &back));
    ExpectSame(back, p);
    // A write cut short anywhere, or any byte changed, is no position.
    for (std::size_t n = 0; n < text.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_FALSE(ParsePosition(text.substr(0, n), &back));
      std::string changed = text;
      changed[n] = static_cast<char>(changed[n] ^ 0x01);
      EXPECT_FALSE(ParsePosition(changed, &back));
    }
  }
  Position back;
  // An anchor longer than the offset cannot stand before it.
  Position bad = Sample(10);
  EXPECT_FALSE(ParsePosition(PositionText(bad), &back));
}

class PositionFileTest : public PlatformTest {
 protected:
  ScratchDir dir_;
};

TEST_F(PositionFileTest, ADamagedOrForeignPositionFallsBackToItsCopy) {
  const Position older = Sample(4000);
  const Position newer = Sample(5000);
  Position foreign = Sample(6000);
  foreign.ActivityLogName = "OTHER.LOG";
  const std::string good = PositionText(newer);
  const std::string copy = PositionText(older);
  struct Case {
    const char* what;
    const char* file;  // nullptr: none
    const char* old;
    PositionFrom from;
    int64_t offset;
  };
  const std::string torn = good.substr(0, good.size() / 2);
  const std::string other = PositionText(foreign);
  const Case cases[] = {
      {"neither", nullptr, nullptr, PositionFrom::None, 0},
      {"the file", good.c_str(), copy.c_str(), PositionFrom::File, 5000},
      {"a torn file and its copy", torn.c_str(), copy.c_str(), PositionFrom::Copy, 4000},
      {"no file, its copy", nullptr, copy.c_str(), PositionFrom::Copy, 4000},
      {"another board's file and its copy", other.c_str(), copy.c_str(), PositionFrom::Copy, 4000},
      {"a torn file alone", torn.c_str(), nullptr, PositionFrom::Unusable, 0},
      {"both torn", torn.c_str(), torn.c_str(), PositionFrom::Unusable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.file(kPositionFileName));
    std::filesystem::remove(dir_.file(kPositionCopyName));
    if (c.file) WriteFileBytes(dir_.file(kPositionFileName), c.file);
    if (c.old) WriteFileBytes(dir_.file(kPositionCopyName), c.old);
    const PositionFound found = ReadPosition(ConfigOf(newer));
    EXPECT_EQ(found.From, c.from);
    EXPECT_EQ(found.Pos.Log.Offset, c.offset);
  }
}

TEST_F(PositionFileTest, AWriteReplacesThePositionWholeAndKeepsTheOneBefore) {
  ASSERT_TRUE(WritePosition(Sample(4000)));
  EXPECT_FALSE(std::filesystem::exists(dir_.file(kPositionCopyName)));
  ASSERT_TRUE(WritePosition(Sample(5000)));
  ASSERT_TRUE(WritePosition(Sample(6000)));
  // The same position again changes nothing, and the copy stays the one
  // before the last change.
  ASSERT_TRUE(WritePosition(Sample(6000)));
  EXPECT_EQ(ReadFileBytes(dir_.file(kPositionFileName)), PositionText(Sample(6000)));
  EXPECT_EQ(ReadFileBytes(dir_.file(kPositionCopyName)), PositionText(Sample(5000)));
  EXPECT_FALSE(std::filesystem::exists(dir_.file(kPositionNewName)));
}

}  // namespace

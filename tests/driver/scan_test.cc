// The activity-log scan: which lines start and close a call, what is cut
// from them, and logs that are damaged or strange.
#include "driver/scan.h"
#include "driver/follow.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_modes.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/platform_fixture.h"
#include "tools/fixture/fixture.h"
#include "tests/support/test_env.h"

namespace {

struct Drop {
  std::string name, date, time;
  bool operator==(const Drop&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Drop& d) {
  return os << "{\"" << d.name << "\", \"" << d.date << "\", \"" << d.time << "\"}";
}

using Drops = std::vector<Drop>;

std::string StartLine(const std::string& time, const std::string& name, const std::string& date) {
  return time + " " + name + " [Node 1] connected at 14400 bps on " + date + "\r\n";
}
std::string DropLine(const std::string& time) {
  return time + " DROPPING CARRIER, 23 minutes remaining.\r\n";
}
std::string LogoffLine(const std::string& time) {
  return time + " Logoff, 12 minutes remaining.\r\n";
}
std::string Line(const std::string& text) { return text + "\r\n"; }

class ScanTest : public PlatformTest {
 protected:

  // Every dropped carrier of a log holding `bytes`.
  Drops Scan(const std::string& bytes) {
    {
      std::ofstream out(dir_.file("ACTIVITY.LOG"), std::ios::binary);
      out << bytes;
    }
    TextFile log;
    EXPECT_TRUE(TextOpenRead(log, "ACTIVITY.LOG"));
    Drops drops;
    DroppedCarrier call;
    while (NextDroppedCarrier(log, &call)) {
      drops.push_back({call.CallerName, call.CallDate, call.DropTime});
    }
    // The end of the scan is final and leaves nothing pending.
    EXPECT_FALSE(NextDroppedCarrier(log, &call));
    EXPECT_EQ(TakeIoResult(), 0);
    TextClose(log);
    return drops;
  }

  ScratchDir dir_;
};

TEST_F(ScanTest, LinesThatStartAndCloseCalls) {
  struct Case {
    const char* what;
    std::string log;
    Drops drops;
  };
  const std::string pad300(300, '.');
  const Case cases[] = {
      {"two-word name from position 7, the space before [ left out",
       StartLine("12:34", "JOHN SMITH", "14-Jun-94") + Line("12:35 Read mail") + DropLine("12:58"),
       {{"JOHN SMITH", "14-Jun-94", "12:58"}}},
      {"no [ gives an empty name", Line("12:34 JOHN SMITH at 2400 bps 14-Jun-94") + DropLine("12:40"),
       {{"", "14-Jun-94", "12:40"}}},
      {"[ at position 8 gives an empty name, at 9 one character",
       Line("12:34 X[ bps 14-Jun-94") + DropLine("12:40") + Line("12:34 XY[ bps 15-Jun-94") +
           DropLine("12:41"),
       {{"", "14-Jun-94", "12:40"}, {"X", "15-Jun-94", "12:41"}}},
      {"a start line of eight characters is its own date", Line("1 bps 12") + DropLine("09:00"),
       {{"", "1 bps 12", "09:00"}}},
      {"a second start line before the closing line is passed over",
       StartLine("10:00", "ANN FIRST", "01-Jan-95") + StartLine("10:05", "BOB SECOND", "02-Jan-95") +
           DropLine("10:09"),
       {{"ANN FIRST", "01-Jan-95", "10:09"}}},
      {"BPS in upper case starts nothing",
       Line("12:34 JOHN SMITH [Node 1] connected at 14400 BPS on 14-Jun-94") + DropLine("12:58"),
       {}},
      {"bps anywhere starts a call, even inside a name",
       Line("08:00 Mrbpsfan [Node 2] connected 14-Jun-94") + DropLine("08:07"),
       {{"Mrbpsfan", "14-Jun-94", "08:07"}}},
      {"a normal logoff closes the call without a notice",
       StartLine("12:00", "JOHN SMITH", "14-Jun-94") + LogoffLine("12:30") + DropLine("12:31"),
       {}},
      {"DROPPING CARRIER without minutes remaining. closes nothing",
       StartLine("12:00", "JOHN SMITH", "14-Jun-94") + Line("12:10 DROPPING CARRIER") +
           LogoffLine("12:30"),
       {}},
      {"a line with both markers is a start line, closed from the next line on",
       Line("11:00 EVE BOTH [Node 1] 2400 bps, DROPPING CARRIER, 5 minutes remaining. 14-Jun-94") +
           DropLine("11:20"),
       {{"EVE BOTH", "14-Jun-94", "11:20"}}},
      {"the closing line is not tested for bps",
       StartLine("12:00", "JOHN SMITH", "14-Jun-94") +
           Line("12:09 DROPPING CARRIER at 2400 bps, 3 minutes remaining.") + DropLine("12:10"),
       {{"JOHN SMITH", "14-Jun-94", "12:09"}}},
      {"markers beyond the 255th character are not seen",
       Line("12:00 " + pad300 + " [Node 1] bps 14-Jun-94") +
           StartLine("12:01", "JOHN SMITH", "14-Jun-94") +
           Line("12:05 " + pad300 + " DROPPING CARRIER, 3 minutes remaining.") +
           Line("12:06 " + std::string(230, '.') + " minutes remaining. DROPPING CARRIER" + pad300) +
           StartLine("12:07", "MARY JONES", "14-Jun-94") + DropLine("12:08"),
       {{"MARY JONES", "14-Jun-94", "12:08"}}},
      {"a call still open at the end of the log yields nothing",
       StartLine("12:00", "JOHN SMITH", "14-Jun-94") + DropLine("12:10") +
           StartLine("13:00", "MARY JONES", "14-Jun-94") + Line("13:01 Read mail"),
       {{"JOHN SMITH", "14-Jun-94", "12:10"}}},
      {"several drops of one caller, in log order",
       StartLine("09:00", "JOHN SMITH", "14-Jun-94") + DropLine("09:10") +
           StartLine("10:00", "JOHN SMITH", "14-Jun-94") + DropLine("10:10") +
           StartLine("11:00", "JOHN SMITH", "15-Jun-94") + DropLine("11:10"),
       {{"JOHN SMITH", "14-Jun-94", "09:10"},
        {"JOHN SMITH", "14-Jun-94", "10:10"},
        {"JOHN SMITH", "15-Jun-94", "11:10"}}},
      {"a closing line without a line end at the end of the log",
       StartLine("12:00", "JOHN SMITH", "14-Jun-94") + "12:10 DROPPING CARRIER, 3 minutes remaining.",
       {{"JOHN SMITH", "14-Jun-94", "12:10"}}},
      {"an empty log", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.log), c.drops) << c.what;
  }
}

TEST_F(ScanTest, DamagedLogsGiveTheirStatedOutcome) {
  struct Case {
    const char* what;
    std::string log;
    Drops drops;
  };
  const std::string nulName("JO\0HN SMITH", 11);
  const std::string longLine(10000, 'x');
  // A start line of 10,000 characters: its date is cut from its first 255.
  const std::string longStart = "12:00 JOHN SMITH [Node 1] 2400 bps " + std::string(10000, '-');
  const Case cases[] = {
      {"NUL bytes are characters like any other",
       StartLine("12:00", nulName, "14-Jun-94") + DropLine(std::string("12\0" "10", 5)),
       {{nulName, "14-Jun-94", std::string("12\0" "10", 5)}}},
      {"lines of 10,000 characters",
       Line(longLine) + Line(longStart) + Line(longLine) + DropLine("12:30"),
       {{"JOHN SMITH", "---------", "12:30"}}},
      {"no line end at all", StartLine("12:00", "JOHN SMITH", "14-Jun-94").substr(0, 50), {}},
      {"a Ctrl-Z in the middle ends the log",
       StartLine("12:00", "JOHN SMITH", "14-Jun-94") + DropLine("12:10") +
           StartLine("13:00", "MARY JONES", "14-Jun-94") + "\x1A" + DropLine("13:10"),
       {{"JOHN SMITH", "14-Jun-94", "12:10"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scan(c.log), c.drops) << c.what;
  }
}

TEST_F(ScanTest, BinaryNoiseBeforeARealCall) {
  // Noise without a Ctrl-Z (which would end the log) and without an "s", so
  // that it cannot hold a marker by chance.
  std::mt19937 rng(1991);
  std::string noise;
  while (noise.size() < 300000) {
    const char c = static_cast<char>(rng() & 0xFF);
    if (c != '\x1A' && c != 's') noise += c;
  }
  const Drops drops = Scan(noise + "\r\n" + StartLine("12:00", "JOHN SMITH", "14-Jun-94") + DropLine("12:10"));
  EXPECT_EQ(drops, (Drops{{"JOHN SMITH", "14-Jun-94", "12:10"}}));
}

TEST_F(ScanTest, AFailedReadEndsTheScanWithNothingPending) {
  // The first call lies in the first block of the file. The second call's
  // closing line starts there too but runs on far beyond it, so the read of
  // its rest fails: a line read only in part is not taken for a closing line.
  const std::string log = StartLine("09:00", "JOHN SMITH", "14-Jun-94") + DropLine("09:10") +
                          StartLine("10:00", "MARY JONES", "14-Jun-94") +
                          "10:10 DROPPING CARRIER, 3 minutes remaining." + std::string(200000, 'x') +
                          "\r\n" + StartLine("11:00", "ANN OTHER", "14-Jun-94") + DropLine("11:10");
  {
    std::ofstream out(dir_.file("ACTIVITY.LOG"), std::ios::binary);
    out << log;
  }
  TextFile f;
  ASSERT_TRUE(TextOpenRead(f, "ACTIVITY.LOG"));
  FaultFailCall(DosService::Read, 2, 5);
  DroppedCarrier call;
  ASSERT_TRUE(NextDroppedCarrier(f, &call));
  EXPECT_EQ(call.CallerName, "JOHN SMITH");
  EXPECT_FALSE(NextDroppedCarrier(f, &call));
  EXPECT_EQ(TakeIoResult(), 0);
  EXPECT_FALSE(NextDroppedCarrier(f, &call));
  TextClose(f);
}

// A scan that leaves what it cannot finish for the next run: where the
// part it took ends, over block ends and the jumps between marks, and that
// reading on from there gives the drops the rest holds.
TEST_F(ScanTest, APartEndsAfterItsLastWholeLineAndBeforeAnOpenCall) {
  const std::string filler = Line(std::string(300, 'x'));
  std::string big;  // lines without a mark, past one block
  while (big.size() < 70000) big += filler;
  const std::string john = StartLine("09:00", "JOHN SMITH", "21-DEC-26") + DropLine("09:05");
  const std::string open = StartLine("10:00", "MARY JONES", "21-DEC-26");
  struct Case {
    const char* what;
    std::string log;
    std::size_t end;  // where the next part starts
    Drops drops;
  };
  const Drops johns = {{"JOHN SMITH", "21-DEC-26", "09:05"}};
  const Case cases[] = {
      {"whole lines", john + filler, (john + filler).size(), johns},
      {"an unended last line", john + "10:00 MARY JO", john.size(), johns},
      {"an open call", john + open + filler, john.size(), johns},
      {"an open call and an unended line", john + big + open + "10:05 DROPPING", (john + big).size(), johns},
      {"an open call past a block", big + john + big + open + big, (big + john + big).size(), johns},
      {"a Ctrl-Z", john + "\x1A" + filler, john.size(), johns},
      {"an empty log", "", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.file("ACTIVITY.LOG"), c.log);
    ActivityLog log;
    ASSERT_TRUE(OpenActivityLog(log, "ACTIVITY.LOG"));
    log.Tail = LogTail::Leave;
    Drops drops;
    DroppedCarrier call;
    while (NextDroppedCarrier(log, &call)) drops.push_back({call.CallerName, call.CallDate, call.DropTime});
    EXPECT_EQ(TakeIoResult(), 0);
    EXPECT_EQ(drops, c.drops);
    EXPECT_EQ(FollowedEnd(log), static_cast<int64_t>(c.end));
    // The open call, ended now, is the next part's.
    WriteFileBytes(dir_.file("ACTIVITY.LOG"), c.log.substr(0, c.end) + open + DropLine("10:30"));
    ASSERT_TRUE(TextReadFrom(log.File, FollowedEnd(log)));
    log.Scan = ScanState{};
    ASSERT_TRUE(NextDroppedCarrier(log, &call));
    EXPECT_EQ(call.CallerName, "MARY JONES");
    EXPECT_EQ(call.DropTime, "10:30");
    EXPECT_FALSE(NextDroppedCarrier(log, &call));
    TextClose(log.File);
  }
}

// A log the BBS is still writing: a node holds it open and writes each line
// in more than one write.
class LiveLogTest : public ScanTest {
 protected:
  void TearDown() override {
    SkipDelaysForTest(false);
    ScanTest::TearDown();
  }

  void WriteLog(const std::string& bytes) {
    std::ofstream out(dir_.file("ACTIVITY.LOG"), std::ios::binary);
    out << bytes;
  }

  // What the host's look for other holders says of the log while this
  // test holds it once only: None where it can prove it.
  FileHolders HoldersAlone() {
    int16_t handle = -1;
    EXPECT_EQ(DosOpen("ACTIVITY.LOG", kDosRead, &handle), kDosOk);
    FileHolders holders = FileHolders::Unknown;
    EXPECT_EQ(DosFileHolders(handle, &holders), kDosOk);
    DosClose(handle);
    return holders;
  }

  // Every dropped carrier of the log as the run's scan reads it.
  Drops ScanLive(ActivityLog& log) {
    Drops drops;
    DroppedCarrier call;
    while (NextDroppedCarrier(log, &call)) drops.push_back({call.CallerName, call.CallDate, call.DropTime});
    EXPECT_FALSE(NextDroppedCarrier(log, &call));
    EXPECT_EQ(TakeIoResult(), 0);
    return drops;
  }
};

// A node holding the log open, as another program: on POSIX an open of
// this process counts for nothing, so the node shows itself by a shared
// flock as well; on Windows its handle alone is seen.
class NodeHold {
 public:
  explicit NodeHold(const std::string& path) {
#ifdef _WIN32
    stream_.open(path, std::ios::binary | std::ios::app);
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND);
    if (fd_ >= 0) flock(fd_, LOCK_SH);
#endif
  }
  ~NodeHold() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  NodeHold(const NodeHold&) = delete;
  NodeHold& operator=(const NodeHold&) = delete;

 private:
#ifdef _WIN32
  std::ofstream stream_;
#else
  int fd_ = -1;
#endif
};

const std::string kStart = StartLine("17:00", "JOHN SMITH", "25-Dec-26");
const Drops kJohnAt1705 = {{"JOHN SMITH", "25-Dec-26", "17:05"}};

TEST_F(LiveLogTest, TheLastLineIsAwaitedOnlyWhileAnotherProgramMayBeWritingIt) {
  // The delays are counted, not slept: the wait's length shows in WaitedMs.
  SkipDelaysForTest(true);
  struct Case {
    const char* what;
    std::string log;
    bool writerHolds;  // a node holds the log open (and writes no more)
    bool asRun;        // opened as the run opens the log, or as any other text file
    Drops drops;
    bool met;       // the end came in the middle of a line
    bool waited;    // for the whole quiet time
  };
  const Case cases[] = {
      {"a complete log is never waited for", kStart + DropLine("17:05"), true, true, kJohnAt1705, false, false},
      {"a finished log's unended drop line counts at once", kStart + "17:05 DROPPING CARRIER, 45 minutes remaining.",
       false, true, kJohnAt1705, true, false},
      {"a held log's unended drop line counts after the wait", kStart + "17:05 DROPPING CARRIER, 45 minutes remaining.",
       true, true, kJohnAt1705, true, true},
      {"a held log's half line that never ends is taken as it stands", kStart + "17:05 45 minutes remaining.", true,
       true, {}, true, true},
      {"a held log's unended drop line longer than a block counts after the wait",
       kStart + "17:05 DROPPING CARRIER, 45 minutes remaining." + std::string(70000, 'x'), true, true, kJohnAt1705,
       true, true},
      {"a Ctrl-Z ends the last line", kStart + "17:05 DROPPING CARRIER, 45 minutes remaining.\x1A", true, true,
       kJohnAt1705, false, false},
      {"a CR ends the last line, its LF still to come", kStart + "17:05 DROPPING CARRIER, 45 minutes remaining.\r",
       true, true, kJohnAt1705, false, false},
      {"an empty log", "", true, true, {}, false, false},
      {"any other text file takes its last line as it stands", kStart + "17:05 45 minutes remaining.", true, false,
       {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLog(c.log);
    const FileHolders alone = HoldersAlone();
    std::unique_ptr<NodeHold> node;
    if (c.writerHolds) node = std::make_unique<NodeHold>(dir_.file("ACTIVITY.LOG"));
    ActivityLog log;
    ASSERT_TRUE(c.asRun ? OpenActivityLog(log, "ACTIVITY.LOG") : TextOpenRead(log.File, "ACTIVITY.LOG"));
    EXPECT_EQ(ScanLive(log), c.drops);
    const LogTailSeen& seen = log.TailSeen;
    EXPECT_EQ(seen.Met, c.met);
    if (c.met) {
      EXPECT_TRUE(seen.Unended);
      // The node is seen however much the host can prove of a free log.
      const FileHolders expected = c.writerHolds ? FileHolders::Others : alone;
      EXPECT_EQ(seen.Holders, expected);
      const bool waits = c.waited || expected != FileHolders::None;
      EXPECT_EQ(seen.WaitedMs, waits ? kLogAwaitQuietMs : 0);
    } else {
      EXPECT_EQ(seen.WaitedMs, 0);
    }
    TextClose(log.File);
  }
}

TEST_F(LiveLogTest, ALineEndedWhileTheScanWaitsIsReadWhole) {
  // Each piece after the first comes a while after the scan has met the
  // end of the log, from a node that holds it open throughout.
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    Drops drops;
  };
  const Case cases[] = {
      {"the close read before its drop mark",
       {kStart + "17:05 45 minutes remaining.", " DROPPING CARRIER\r\n"},
       kJohnAt1705},
      {"the close mark cut short",
       {kStart + "17:05 DROPPING CARRIER, 45 minutes rem", "aining.\r\n"},
       kJohnAt1705},
      {"the start line cut short",
       {"17:00 JOHN SMITH [Node 1] connected at 14400 b", "ps on 25-Dec-26\r\n" + DropLine("17:05")},
       kJohnAt1705},
      {"the close line in three writes",
       {kStart + "17:05 DROPPING CAR", "RIER, 45 min", "utes remaining.\r\n"},
       kJohnAt1705},
      {"a line end that comes alone",
       {kStart + "17:05 DROPPING CARRIER, 45 minutes remaining.", "\r\n"},
       kJohnAt1705},
      {"more calls after the awaited line",
       {kStart + "17:05 45 minutes remaining.",
        " DROPPING CARRIER\r\n" + StartLine("17:10", "MARY JONES", "25-Dec-26") + DropLine("17:20")},
       {{"JOHN SMITH", "25-Dec-26", "17:05"}, {"MARY JONES", "25-Dec-26", "17:20"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLog(c.pieces[0]);
    std::ofstream node(dir_.file("ACTIVITY.LOG"), std::ios::binary | std::ios::app);
    ActivityLog log;
    ASSERT_TRUE(OpenActivityLog(log, "ACTIVITY.LOG"));
    std::thread writer([&] {
      for (std::size_t i = 1; i < c.pieces.size(); ++i) {
        // Well within the wait, so that a loaded host still meets it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        node << c.pieces[i] << std::flush;
      }
    });
    const Drops drops = ScanLive(log);
    writer.join();
    EXPECT_EQ(drops, c.drops);
    EXPECT_TRUE(log.TailSeen.Met);
    EXPECT_FALSE(log.TailSeen.Unended);
    TextClose(log.File);
  }
}

TEST_F(LiveLogTest, AFailedReadWhileWaitingEndsTheScanWithNothingPending) {
  SkipDelaysForTest(true);
  WriteLog(kStart + "17:05 DROPPING CARRIER, 45 minutes rem");
  std::ofstream node(dir_.file("ACTIVITY.LOG"), std::ios::binary | std::ios::app);
  ActivityLog log;
  ASSERT_TRUE(OpenActivityLog(log, "ACTIVITY.LOG"));
  // The first read gives the whole log; the wait's first read fails.
  FaultFailCall(DosService::Read, 2, 5);
  EXPECT_EQ(ScanLive(log), Drops{});
  EXPECT_LT(log.TailSeen.WaitedMs, kLogAwaitQuietMs);
  TextClose(log.File);
}

}  // namespace

// Runs with --new over histories of a board's activity log: each drop is
// noticed once, whatever happened to the log between runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/position.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/seam/fault_seam.h"
#include "tools/fixture/fixture.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string time, date;
};

// What one run gave JOHN SMITH's notice.
struct RunGave {
  std::vector<Entry> entries;
  bool stopped = false;  // the run stopped at start-up
  bool plain = false;    // a run without --new
};

// JOHN SMITH's notice after the runs: the heading with the first entry,
// each run's entries, and the trailer pair: once at the end after runs with
// --new (a run that adds nothing leaves it), one more after each plain run.
std::string ExpectedNotice(const std::vector<RunGave>& runs) {
  const std::string pair = kNoticeTrailers;
  std::string notice;
  for (const RunGave& run : runs) {
    if (run.stopped || (notice.empty() && run.entries.empty())) continue;
    if (!run.plain && run.entries.empty()) continue;
    if (notice.empty()) notice = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter;
    const bool endsInPair = notice.size() >= pair.size() && notice.compare(notice.size() - pair.size(), pair.size(), pair) == 0;
    if (!run.plain && endsInPair) notice.resize(notice.size() - pair.size());
    for (const Entry& e : run.entries) notice += NoticeEntry(e.time, e.date);
    notice += pair;
  }
  return notice;
}

std::string Call(const std::string& start, const std::string& drop, const std::string& date = "21-DEC-26",
                 const std::string& name = "JOHN SMITH") {
  return CrlfLines({StartLine(start, name, date), "menu", DropLine(drop, 12)});
}

class FollowTest : public PlatformTest {
 public:
  void SetUp() override {
    PlatformTest::SetUp();
    MakeBoard(dir_.path());
    fs::create_directory(dir_.file("LOGS"));
    WriteFileBytes(dir_.file("lostline.cfg"), BoardConfig("USERS", "DB", "LOGS\\ACTIVITY.LOG"));
    FixtureDb db = BoardDb();
    db.users.push_back(FixtureUser{"JOHN SMITH"});
    WriteFixtureDb(db, dir_.file("DB/allusers"));
  }
  std::string Log() const { return dir_.file("LOGS/ACTIVITY.LOG"); }
  void SetLog(const std::string& bytes) { WriteFileBytes(Log(), bytes); }
  void Append(const std::string& bytes) { WriteFileBytes(Log(), ReadFileBytes(Log()) + bytes); }
  std::string NoticePath() const { return dir_.file("USERS/USER1.BBS"); }
  std::string Notice() const { return fs::exists(NoticePath()) ? ReadFileBytes(NoticePath()) : ""; }
  void Reset() {
    for (const char* name : {"lostline.pos", "lostline.pos.old", "USERS/USER1.BBS"}) fs::remove(dir_.file(name));
    for (const auto& e : fs::directory_iterator(dir_.file("LOGS"))) fs::remove(e.path());
  }
  ProgramResult Run(const std::vector<std::string>& args) { return RunProgram(LostlineBinary(), args, dir_.path()); }

  ScratchDir dir_;
};

// One run of a history: what changes before it, how it is run, the entries
// it adds to JOHN SMITH's notice, and what it says on standard error.
struct Step {
  std::function<void(FollowTest&)> change;
  std::vector<std::string> args;
  std::vector<Entry> entries;
  std::string says;  // standard error holds this ("" for nothing at all)
};

const std::vector<std::string> kNew = {"--new"};
const std::string kStopped = "lostline: run 'lostline --check' to see why";
const std::vector<std::string> kPlain = {};

struct History {
  const char* what;
  std::vector<Step> steps;
};

void Expect(FollowTest& t, const History& h) {
  std::vector<RunGave> runs;
  int n = 0;
  for (const Step& step : h.steps) {
    SCOPED_TRACE("run " + std::to_string(++n));
    step.change(t);
    const ProgramResult r = t.Run(step.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (step.says.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(step.says), std::string::npos) << r.err;
    }
    runs.push_back({step.entries, step.says == kStopped, step.args == kPlain});
    EXPECT_EQ(t.Notice(), ExpectedNotice(runs));
  }
}

TEST_F(FollowTest, EachDropIsNoticedOnceWhateverHappenedToTheLog) {
  const auto same = [](FollowTest&) {};
  const std::string kNightly = CrlfLines({"03:00 Nightly maintenance", "03:01 Events done"});
  // 30 days of a board: a call a day, each night's same two lines; the
  // calls of a caller with a notice, or of one without.
  std::string month, strangers;
  for (int day = 1; day <= 30; ++day) {
    const std::string date = (day < 10 ? "0" : "") + std::to_string(day) + "-NOV-26";
    month += kNightly + Call("10:00", "10:20", date);
    strangers += kNightly + Call("10:00", "10:20", date, "ANN OTHER");
  }
  const std::string older = Call("09:00", "09:05");
  const History histories[] = {
      {"append",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { t.Append(Call("10:00", "10:07")); }, kNew, {{"10:07", "21-DEC-26"}}, ""},
        {same, kNew, {}, ""}}},
      {"append mid-line",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05") + "10:00 JOHN SMITH [Node 1] connected at 14"); },
         kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { t.Append("400 bps on 22-DEC-26\r\n" + Crlf(DropLine("10:07", 3))); }, kNew,
         {{"10:07", "22-DEC-26"}}, ""}}},
      {"a call begun in one run's part and dropped in the next",
       {{[](FollowTest& t) { t.SetLog(CrlfLines({StartLine("09:00", "JOHN SMITH", "21-DEC-26"), "menu"})); }, kNew,
         {}, ""},
        {[](FollowTest& t) { t.Append(Crlf(DropLine("09:30", 1))); }, kNew, {{"09:30", "21-DEC-26"}}, ""}}},
      {"a call from 23:58 to 00:03, run at 00:05",
       {{[](FollowTest& t) {
           t.SetLog(Call("22:00", "22:10") + CrlfLines({StartLine("23:58", "JOHN SMITH", "21-DEC-26"), "menu"}));
         },
         kNew, {{"22:10", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { t.Append(CrlfLines({"00:00 Midnight", DropLine("00:03", 1)})); }, kNew,
         {{"00:03", "21-DEC-26"}}, ""}}},
      {"rename-rotate with calls after the last run, one begun in the old log",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) {
           t.Append(Call("10:00", "10:07") + Crlf(StartLine("11:00", "JOHN SMITH", "21-DEC-26")));
           fs::rename(t.Log(), t.dir_.file("LOGS/ACTIVITY.001"));
           t.SetLog(CrlfLines({DropLine("11:02", 1)}) + Call("12:00", "12:30"));
         },
         kNew, {{"10:07", "21-DEC-26"}, {"11:02", "21-DEC-26"}, {"12:30", "21-DEC-26"}}, ""},
        {same, kNew, {}, ""}}},
      {"a changed device number, then a rename-rotate",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) {
           // As after a reboot: the identity is a hint, and a wrong one
           // finds the renamed log all the same.
           Position pos;
           ASSERT_TRUE(ParsePosition(ReadFileBytes(t.dir_.file("lostline.pos")), &pos));
           pos.Log.Volume += 1;
           WriteFileBytes(t.dir_.file("lostline.pos"), PositionText(pos));
           t.Append(Call("10:00", "10:07"));
           fs::rename(t.Log(), t.dir_.file("LOGS/ACTIVITY.001"));
           t.SetLog(Call("11:00", "11:11"));
         },
         kNew, {{"10:07", "21-DEC-26"}, {"11:11", "21-DEC-26"}}, ""}}},
      {"copy-truncate, a drop between the last run and the cut",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) {
           t.Append(Call("10:00", "10:07"));
           fs::copy_file(t.Log(), t.dir_.file("LOGS/ACTIVITY.OLD"));
           t.SetLog("");
           t.Append(Call("11:00", "11:11"));
         },
         kNew, {{"10:07", "21-DEC-26"}, {"11:11", "21-DEC-26"}}, ""}}},
      {"trim-rewrite keeping the last day",
       {{[&](FollowTest& t) { t.SetLog(Call("09:00", "09:05", "20-DEC-26") + kNightly + Call("09:00", "09:06")); },
         kNew, {{"09:05", "20-DEC-26"}, {"09:06", "21-DEC-26"}}, ""},
        {[&](FollowTest& t) { t.SetLog(kNightly + Call("09:00", "09:06") + Call("10:00", "10:10")); }, kNew,
         {{"10:10", "21-DEC-26"}}, ""}}},
      {"a trim-rewrite whose last line recurs on other days",
       {{[&](FollowTest& t) { t.SetLog(strangers + kNightly); }, kNew, {}, ""},
        {[&](FollowTest& t) {
           // The last lines read stood every night; the anchor, from the
           // last start line on, stands once.
           t.SetLog(strangers.substr(strangers.size() / 2) + kNightly + Call("11:00", "11:30"));
         },
         kNew, {{"11:30", "21-DEC-26"}}, ""}}},
      {"an older copy put back",
       {{[&](FollowTest& t) { t.SetLog(older); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { t.Append(Call("10:00", "10:07")); }, kNew, {{"10:07", "21-DEC-26"}}, ""},
        {[&](FollowTest& t) { t.SetLog(older); }, kNew, {}, "older copy"},
        {[](FollowTest& t) { t.Append(Call("11:00", "11:11")); }, kNew, {{"11:11", "21-DEC-26"}}, ""}}},
      {"a notice ending in the pair and a Ctrl-Z, bytes after it, that then gets an entry",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) {
           WriteFileBytes(t.NoticePath(), t.Notice() + "\x1A\x1A" + "left by an editor");
           t.Append(Call("10:00", "10:07"));
         },
         kNew, {{"10:07", "21-DEC-26"}}, ""},
        {same, kNew, {}, ""}}},
      {"an empty log",
       {{[](FollowTest& t) { t.SetLog(""); }, kNew, {}, ""},
        {[](FollowTest& t) { t.Append(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""}}},
      {"a log ending in Ctrl-Z, then grown past it",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05") + "\x1A"); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {same, kNew, {}, ""},
        {[](FollowTest& t) { t.Append(Call("10:00", "10:07")); }, kNew, {{"10:07", "21-DEC-26"}}, ""}}},
      {"a stopped run, then a repaired database",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) {
           t.Append(Call("10:00", "10:07"));
           fs::rename(t.dir_.file("DB/allusers.DAT"), t.dir_.file("DB/allusers.SAV"));
         },
         kNew, {}, kStopped},
        {[](FollowTest& t) { fs::rename(t.dir_.file("DB/allusers.SAV"), t.dir_.file("DB/allusers.DAT")); }, kNew,
         {{"10:07", "21-DEC-26"}}, ""}}},
      {"a new log that may reuse the deleted one's inode",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05") + Call("10:00", "10:07")); }, kNew,
         {{"09:05", "21-DEC-26"}, {"10:07", "21-DEC-26"}}, ""},
        {[](FollowTest& t) {
           fs::remove(t.Log());
           t.SetLog(Call("11:00", "11:11"));
         },
         kNew, {{"11:11", "21-DEC-26"}}, "could not be accounted for; reading the log from its start"}}},
      {"a damaged position in front of a 30-day log",
       {{[&](FollowTest& t) {
           t.SetLog(month);
           WriteFileBytes(t.dir_.file("lostline.pos"), "lostline position 1\nline 3: USERS\n");
         },
         kNew, {}, "damaged or another board's: nothing is taken"},
        {[](FollowTest& t) { t.Append(Call("11:00", "11:11")); }, kNew, {{"11:11", "21-DEC-26"}}, ""}}},
      {"a plain run between runs with --new",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kNew, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { t.Append(Call("10:00", "10:07")); }, kPlain,
         {{"09:05", "21-DEC-26"}, {"10:07", "21-DEC-26"}}, "may have been noticed twice"},
        {[](FollowTest& t) { t.Append(Call("11:00", "11:11")); }, kPlain,
         {{"09:05", "21-DEC-26"}, {"10:07", "21-DEC-26"}, {"11:11", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { t.Append(Call("12:00", "12:12")); }, kNew, {{"12:12", "21-DEC-26"}}, ""}}},
      {"a plain run on a board without a position writes none",
       {{[](FollowTest& t) { t.SetLog(Call("09:00", "09:05")); }, kPlain, {{"09:05", "21-DEC-26"}}, ""},
        {[](FollowTest& t) { EXPECT_FALSE(fs::exists(t.dir_.file("lostline.pos"))); }, kNew,
         {{"09:05", "21-DEC-26"}}, ""}}},
  };
  for (const History& h : histories) {
    SCOPED_TRACE(h.what);
    Reset();
    Expect(*this, h);
  }
}

// The entry lines of a notice, without what the runs ended it with.
std::string EntryLines(const std::string& notice) {
  std::string lines;
  for (std::size_t at = 0; at < notice.size();) {
    const std::size_t end = notice.find("\r\n", at);
    const std::string line = notice.substr(at, end - at);
    if (line.rfind("Dropped carrier at", 0) == 0) lines += line + "\n";
    at = end == std::string::npos ? notice.size() : end + 2;
  }
  return lines;
}

TEST_F(FollowTest, TenRunsOnAGrowingLogGiveTheEntriesOfOneRunAtTheEnd) {
  std::string whole;
  SetLog("");
  for (int i = 0; i < 10; ++i) {
    const std::string hh = std::to_string(10 + i);
    // Every other call still open when its run comes, its drop line next time.
    const std::string start = Crlf(StartLine(hh + ":00", "JOHN SMITH", "21-DEC-26"));
    const std::string drop = Crlf(DropLine(hh + ":0" + std::to_string(i % 10), 2));
    whole += start + drop;
    if (i % 2 == 0) {
      Append(start);
      ASSERT_EQ(Run(kNew).exitCode, 0);
      Append(drop);
    } else {
      Append(start + drop + "10:59 JOHN SM");  // and a line half written
      ASSERT_EQ(Run(kNew).exitCode, 0);
      SetLog(whole);
    }
  }
  ASSERT_EQ(Run(kNew).exitCode, 0);
  const std::string followed = Notice();
  // One run with --new over the whole log, from no position: the same bytes.
  Reset();
  SetLog(whole);
  ASSERT_EQ(Run(kNew).exitCode, 0);
  EXPECT_EQ(followed, Notice());
  const std::string entries = EntryLines(followed);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), '\n'), 10);
  EXPECT_EQ(followed.find(kNoticeTrailers), followed.size() - std::string(kNoticeTrailers).size());
}

// Only the last 15 bytes, and only when they are exactly the pair, make
// room for a run's entries; the same lines anywhere else stay. A notice of
// an earlier day is started afresh, as ever.
TEST_F(FollowTest, TheTrailerPairMovesToTheEndOnlyFromTheEnd) {
  const std::string pair = kNoticeTrailers;
  const std::string entry = NoticeEntry("10:07", "21-DEC-26");
  const std::string fresh = NoticeHead(kBoardName, kBoardSysop, "JOHN") + kBuiltInLetter + entry + pair;
  struct Case {
    const char* what;
    std::string before;
    bool earlierDay;
    std::string after;
  } cases[] = {
      {"the pair in the middle", "top\r\n" + pair + "middle\r\n", false, "top\r\n" + pair + "middle\r\n" + entry + pair},
      {"two pairs at the end (plain runs)", "top\r\n" + pair + pair, false, "top\r\n" + pair + entry + pair},
      {"the pair without its last line end", "top\r\n" + pair.substr(0, 14), false,
       "top\r\n" + pair.substr(0, 14) + entry + pair},
      {"the pair in lower case", "top\r\n@07@\r\n@pause@\r\n", false, "top\r\n@07@\r\n@pause@\r\n" + entry + pair},
      {"a notice of an earlier day", "top\r\n" + pair, true, fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    SetLog("");
    ASSERT_EQ(Run(kNew).exitCode, 0);
    WriteFileBytes(NoticePath(), c.before);
    if (c.earlierDay) fs::last_write_time(NoticePath(), fs::file_time_type::clock::now() - std::chrono::hours(72));
    Append(Call("10:00", "10:07"));
    ASSERT_EQ(Run(kNew).exitCode, 0);
    EXPECT_EQ(Notice(), c.after);
  }
}

// A run with --new cut short after its range record: by a kill before any
// write, or by a failed allocation (a memory stop); the second run on a
// board, or the first (no position yet). Two drops of one caller in the same
// minute: counting the entry lines already there could not tell the second
// from the first. The next run ends with each drop once and one pair.
TEST_F(FollowTest, ARunCutShortIsCutBackAndTakenAgainByTheNext) {
  const std::string gained = Call("10:00", "10:07") + Call("10:07", "10:07");
  const std::vector<Entry> twice = {{"10:07", "21-DEC-26"}, {"10:07", "21-DEC-26"}};
  struct Fault {
    const char* option;
    int step;
    bool firstRun;
  } faults[] = {{"--crash-write", 1, false}, {"--fail-new", 7, false}, {"--crash-write", 1, true}};
  for (const Fault& fault : faults) {
    const std::string want =
        fault.firstRun ? ExpectedNotice({{{{"09:05", "21-DEC-26"}, twice[0], twice[1]}}})
                       : ExpectedNotice({{{{"09:05", "21-DEC-26"}}}, {twice}});
    int recorded = 0;
    for (int k = 1;; k += fault.step) {
      SCOPED_TRACE(std::string(fault.option) + " " + std::to_string(k) + (fault.firstRun ? ", the first run" : ""));
      Reset();
      SetLog(Call("09:00", "09:05"));
      if (!fault.firstRun) {
        ASSERT_EQ(Run(kNew).exitCode, 0);
      }
      Append(gained);
      const ProgramResult cut =
          RunProgram(FaultyBinary(), {"--new", "--no-delay", fault.option, std::to_string(k)}, dir_.path());
      const bool stopped = cut.exitCode == kFaultCrashStatus || cut.out.find("Not enough memory") != std::string::npos;
      if (!stopped) {
        ASSERT_EQ(cut.exitCode, 0) << cut.err;
        EXPECT_EQ(Notice(), want);
        break;
      }
      Position pos;
      const bool hasRange = ParsePosition(ReadFileBytes(dir_.file("lostline.pos")), &pos) && pos.HasRange;
      recorded += hasRange ? 1 : 0;
      const ProgramResult next = Run(kNew);
      ASSERT_EQ(next.exitCode, 0);
      EXPECT_EQ(hasRange, next.err.find("did not finish") != std::string::npos) << next.err;
      EXPECT_EQ(Notice(), want);
      ASSERT_EQ(Run(kNew).exitCode, 0);
      EXPECT_EQ(Notice(), want);
      ASSERT_LT(k, 5000);
    }
    EXPECT_GT(recorded, 0) << fault.option;
  }
}

#ifndef _WIN32
// A node still appends to the log renamed away: the run reads it up to its
// unended last line and stops there, the new log after it untouched; once
// the line has its end and no node holds the file, the next run reads the
// rest of it and then the new log.
TEST_F(FollowTest, ARenamedLogANodeStillWritesIsFollowedBeforeTheNewOne) {
  SetLog(Call("09:00", "09:05"));
  const std::string at = std::to_string(fs::file_size(Log()));
  ASSERT_EQ(Run(kNew).exitCode, 0);
  Append(Crlf(StartLine("10:00", "JOHN SMITH", "21-DEC-26")) + "10:07 DROPPING CARRIER, 3 minu");
  const std::string old = dir_.file("LOGS/ACTIVITY.001");
  fs::rename(Log(), old);
  SetLog(Call("11:00", "11:11"));
  // The node shows itself to the run by a shared lock, as a BBS node does.
  const int node = ::open(old.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(node, 0);
  ASSERT_EQ(flock(node, LOCK_SH), 0);
  // The check says so, and lists no drop of the new log.
  ProgramResult check = Run({"--check", "--new"});
  EXPECT_NE(check.out.find("Read first: LOGS\\ACTIVITY.001 "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("  last line: has no line end and another program has the file open"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find(": not read by a run now; "), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("  11:11 21-DEC-26"), std::string::npos) << check.out;
  ProgramResult r = Run(kNew);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Notice(), ExpectedNotice({{{{"09:05", "21-DEC-26"}}}, {}}));
  ASSERT_EQ(::write(node, "tes remaining.\r\n", 16), 16);
  ::close(node);
  // Then both files' drops, the file read first before the log.
  check = Run({"--check", "--new"});
  EXPECT_NE(check.out.find("\nRead first: LOGS\\ACTIVITY.001 (LOGS/ACTIVITY.001), " +
                           std::to_string(fs::file_size(old)) + " bytes, from byte " + at +
                           ": 1 call, 1 dropped carrier\n"
                           "  10:07 21-DEC-26  JOHN SMITH: user 1, USERS\\USER1.BBS would be appended to\n"
                           "Activity log: LOGS\\ACTIVITY.LOG (LOGS/ACTIVITY.LOG), " +
                           std::to_string(fs::file_size(Log())) + " bytes: 1 call, 1 dropped carrier\n"
                           "  11:11 21-DEC-26  JOHN SMITH: user 1, USERS\\USER1.BBS would be appended to\n"),
            std::string::npos)
      << check.out;
  r = Run(kNew);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Notice(), ExpectedNotice({{{{"09:05", "21-DEC-26"}}}, {}, {{{"10:07", "21-DEC-26"}, {"11:11", "21-DEC-26"}}}}));
}
#endif

// The check with --new lists the drops of the part a run with --new takes,
// and that run writes those.
TEST_F(FollowTest, TheCheckListsTheDropsTheRunWithNewTakes) {
  SetLog(Call("09:00", "09:05"));
  ASSERT_EQ(Run(kNew).exitCode, 0);
  Append(Call("10:00", "10:07") + Call("11:00", "11:11") + Crlf(StartLine("12:00", "JOHN SMITH", "21-DEC-26")));
  const ProgramResult check = Run({"--check", "--new"});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(check.out.find("  09:05 21-DEC-26  JOHN SMITH:"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\n  10:07 21-DEC-26  JOHN SMITH: user 1, USERS\\USER1.BBS would be appended to\n"
                           "  11:11 21-DEC-26  JOHN SMITH: user 1, USERS\\USER1.BBS would be appended to\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find(": 3 calls, 2 dropped carriers\n"), std::string::npos) << check.out;
  ASSERT_EQ(Run(kNew).exitCode, 0);
  EXPECT_EQ(Notice(), ExpectedNotice({{{{"09:05", "21-DEC-26"}}}, {{{"10:07", "21-DEC-26"}, {"11:11", "21-DEC-26"}}}}));
}

TEST_F(FollowTest, TheCheckSaysWhereTheNextRunWouldStartAndWritesNothing) {
  SetLog(Call("09:00", "09:05"));
  const ProgramResult first = Run({"--check", "--new"});
  EXPECT_NE(first.out.find("Position: lostline.pos: no position yet"), std::string::npos) << first.out;
  ASSERT_EQ(Run(kNew).exitCode, 0);
  const std::string position = ReadFileBytes(dir_.file("lostline.pos"));
  const std::string notice = Notice();
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string says;
  } cases[] = {
      {"as it was", [] {}, "the log is as the last run left it"},
      {"grown", [&] { Append(Call("10:00", "10:07")); }, "the log grew: a run with --new reads from byte "},
      {"rotated",
       [&] {
         fs::rename(Log(), dir_.file("LOGS/ACTIVITY.001"));
         SetLog(Call("11:00", "11:11"));
       },
       "the log was renamed to LOGS\\ACTIVITY.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const ProgramResult r = Run({"--new", "--check"});
    EXPECT_NE(r.out.find("Position: lostline.pos: " + c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  to start over: delete lostline.pos and lostline.pos.old"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir_.file("lostline.pos")), position);
    EXPECT_EQ(Notice(), notice);
  }
}

}  // namespace

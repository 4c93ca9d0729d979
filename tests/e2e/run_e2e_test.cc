// Whole runs of the built program against fixture BBS directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "driver/run.h"
#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/platform_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

// Gives the opening text expected in a notice to this caller; board and sysop are the same in
// every test here. An expected notice is put together as this head, then kBuiltInLetter, one
// NoticeEntry for each dropped call, then kNoticeTrailers.
std::string Head(const std::string& firstName) { return NoticeHead(kBoardName, kBoardSysop, firstName); }

// Gives each test its own scratch board and an in-memory database image. A test fills db_ and the
// log, then starts the program in dir_ and checks the exit code, the output and the files left
// behind. Run lays the image down on disk first, while RunAgain starts the program on whatever
// database files are there. db_ keeps its changes between the passes of a loop inside one test, so
// such loops reset the fields they vary.
class RunTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    MakeBoard(dir_.path());
  }

  // The three paths go into the configuration exactly as given, so a test can use DOS spellings,
  // stray blanks or trailing slashes. The default log path is relative to the board directory in
  // which the program is started.
  void WriteConfig(const std::string& userDir, const std::string& dbDir,
                   const std::string& logPath = "ACTIVITY.LOG") {
    WriteFileBytes(dir_.file("lostline.cfg"), BoardConfig(userDir, dbDir, logPath));
  }
  // Appends, so a user's record number is its place in db_.users counted from 1. Loops that want
  // the same numbers in each pass must clear the list first.
  void AddUsers(std::initializer_list<const char*> names) {
    for (const char* n : names) db_.users.push_back(FixtureUser{n});
  }
  // hostPath is the name on the host's disk, which may differ from the spelling in the
  // configuration; when it is empty, the log goes to the board directory.
  void WriteLog(const std::vector<std::string>& lines, const std::string& hostPath = "") {
    WriteFileBytes(hostPath.empty() ? dir_.file("ACTIVITY.LOG") : hostPath, CrlfLines(lines));
  }
  // Writes the database anew from db_ before the start. That wipes out what an earlier run did to
  // the data and index files, so a test that depends on those changes, or that put its database
  // elsewhere, must call RunAgain.
  ProgramResult Run(const std::vector<std::string>& args = {}) {
    WriteFixtureDb(db_, dir_.file("DB/allusers"));
    // Any argument selects the faulty binary, which takes the test switches such as --no-delay,
    // --fail and --counts; without arguments the normal program runs.
    return RunProgram(args.empty() ? LostlineBinary() : FaultyBinary(), args, dir_.path());
  }
  // Leaves the database files alone, so the program meets what an earlier run, or the test itself,
  // left there.
  ProgramResult RunAgain(const std::vector<std::string>& args = {}) {
    return RunProgram(args.empty() ? LostlineBinary() : FaultyBinary(), args, dir_.path());
  }
  std::string Notice(int n) { return ReadFileBytes(dir_.file("USERS/USER" + std::to_string(n) + ".BBS")); }
  bool NoticeExists(int n) {
    return std::filesystem::exists(dir_.file("USERS/USER" + std::to_string(n) + ".BBS"));
  }
  std::vector<std::string> NoticeFiles() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_.file("USERS")))
      names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchDir dir_;
  FixtureDb db_ = BoardDb();
};

TEST_F(RunTest, DroppedCarriersGetNoticesAndEveryUserFileTrailers) {
  AddUsers({"JOHN SMITH", "MARY JONES", "JOHN SMITH"});
  // Three calls: John loses his carrier at 14:31 and again at 16:45, while Mary logs off properly
  // at 15:20 and so must get no notice.
  WriteLog({"Log opened", StartLine("14:02", "JOHN SMITH", "21-DEC-26"), "menu", DropLine("14:31", 12),
            StartLine("15:00", "MARY JONES", "21-DEC-26"), LogoffLine("15:20"),
            StartLine("16:10", "JOHN SMITH", "22-DEC-26"), DropLine("16:45", 3)});
  // This file belongs to no user number, yet the trailers are expected at its end too, because the
  // trailer pass is not limited to the notices of this run.
  WriteFileBytes(dir_.file("USERS/USERLIST.BBS"), "list\r\n");
  ProgramResult r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Two records hold the name: the lower number wins; the caller in record 1.
  const std::string notice = Notice(1);
  // Both dropped calls land in one notice, in log order. The drop lines carry only a time, so each
  // entry's date has to come from the start line of the same call.
  EXPECT_EQ(notice, Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") +
                        NoticeEntry("16:45", "22-DEC-26") + kNoticeTrailers);
  EXPECT_EQ(ReadFileBytes(dir_.file("USERS/USERLIST.BBS")), "list\r\n" + kNoticeTrailers);
  EXPECT_EQ(NoticeFiles(), (std::vector<std::string>{"USER1.BBS", "USERLIST.BBS"}));
  // One progress line per new notice file; the screen is cleared at the end.
  const std::string progress = "Writeing   USERS\\USER1.BBS";
  // The caller's name starts after column 49: the progress text here is 11 + 15 = 26 characters,
  // so 23 blanks follow. Two entries in one file still give one line.
  EXPECT_EQ(r.out, progress + std::string(49 - progress.size(), ' ') + "TO: JOHN SMITH\n");
}

#ifdef _WIN32
TEST_F(RunTest, DriveLettersInTheConfigurationAreRealDrives) {
  AddUsers({"JOHN SMITH"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  // The drive's own current directory, and whole paths from its root.
  const std::string drive = dir_.path().substr(0, 2);
  // A drive letter without a backslash names a file in that drive's current directory, which is
  // the board directory because the program is started there. The user directory is given in lower
  // case, and the expected progress line shows it in capitals.
  WriteConfig(dir_.path() + "\\users", dir_.path() + "\\DB\\", drive + "ACTIVITY.LOG");
  ProgramResult r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Notice(1), Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers);
  std::string path = dir_.path() + "\\USERS\\USER1.BBS";
  for (char& c : path) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // Only the first 49 columns are compared, since the scratch path has no fixed length and may run
  // past the column where the caller's name would start.
  EXPECT_EQ(r.out.substr(0, 49), ("Writeing   " + path).substr(0, 49));
}
#endif

TEST_F(RunTest, SameDayRunAppendsAfterTheTrailers) {
  AddUsers({"JOHN SMITH"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  ASSERT_EQ(Run().exitCode, 0);
  // The second log replaces the first, so the 14:31 call is not seen twice and only the 18:09
  // entry is new.
  WriteLog({StartLine("18:02", "JOHN SMITH", "21-DEC-26"), DropLine("18:09", 40)});
  ProgramResult second = RunAgain();
  ASSERT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");  // no new file, so no progress line
  const std::string notice = Notice(1);
  // The earlier trailers stay in the middle of the file: the second run adds its entry after them
  // and then a further set of trailers, but no second head or letter.
  EXPECT_EQ(notice, Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") +
                        kNoticeTrailers + NoticeEntry("18:09", "21-DEC-26") + kNoticeTrailers);
}

TEST_F(RunTest, LookupFindsOnlyExactNamesAndDeletedRecordsCount) {
  // The same name stands in record 1, which is deleted, and in record 3, which is live. The
  // expected USER1.BBS shows that the search takes the first match without regard to deletion.
  db_.users = {FixtureUser{"ALICE WEST", -1}, FixtureUser{"Bob Stone"}, FixtureUser{"ALICE WEST"}};
  WriteLog({StartLine("09:00", "ALICE WEST", "21-DEC-26"), DropLine("09:05", 1),
            StartLine("09:10", "BOB STONE", "21-DEC-26"), DropLine("09:15", 1),
            StartLine("09:20", "NOBODY HERE", "21-DEC-26"), DropLine("09:25", 1)});
  ASSERT_EQ(Run().exitCode, 0);
  // The deleted record 1 still holds the name; case differs for Bob; the
  // unknown caller gets nothing at all.
  EXPECT_EQ(NoticeFiles(), (std::vector<std::string>{"USER1.BBS"}));
}

TEST_F(RunTest, UserNumbersOfFourDigitsKeepTheirWholeNumber) {
  // Fills records 1 to 1233, so that the caller added next becomes record 1234.
  for (int i = 1; i < 1234; ++i) db_.users.push_back(FixtureUser{"USER " + std::to_string(i)});
  db_.users.push_back(FixtureUser{"LATE COMER"});
  WriteLog({StartLine("10:00", "LATE COMER", "21-DEC-26"), DropLine("10:01", 9)});
  ASSERT_EQ(Run().exitCode, 0);
  EXPECT_EQ(NoticeFiles(), (std::vector<std::string>{"USER1234.BBS"}));
}

TEST_F(RunTest, DatabaseWithoutIndexFile) {
  // With no index described, the fixture writes no .IX file. The run has to find the user from the
  // data file alone, and must not create an index as a side effect.
  db_.indexes.clear();
  AddUsers({"JOHN SMITH"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  ASSERT_EQ(Run().exitCode, 0);
  EXPECT_TRUE(NoticeExists(1));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("DB/allusers.IX")));
}

TEST_F(RunTest, LeftOverDialogFileIsReplayedAndDeleted) {
  db_.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"GONE USER", 77}};
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  // Record 2 was freed: the journal's data-file header says so.
  DialogBuilder dialog;
  dialog.Header(0, HeaderImage(2, 1, 2, db_.recLen, 1, 0, 0), 0).End();
  WriteFileBytes(dir_.file("DB/allusers.DIA"), dialog.bytes);
  ASSERT_EQ(Run().exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("DB/allusers.DIA")));
  const std::string data = ReadFileBytes(dir_.file("DB/allusers.DAT"));
  ASSERT_GE(data.size(), 3u * 64);
  EXPECT_EQ(data.substr(0, 8), std::string("\x02\0\0\0\x01\0\0\0", 8));
  EXPECT_EQ(data.substr(2 * 64, 4), std::string(4, '\0'));  // link to the old head, 0
  EXPECT_TRUE(NoticeExists(1));
}

TEST_F(RunTest, DatabasesThatCannotBeUsedStopTheRun) {
  struct Case {
    const char* what;
    int32_t recLen;
    uint8_t suspect;
  } cases[] = {{"index marked suspect", 64, 1}, {"record longer than the buffer", 4871, 0},
               {"record too short for a name", 4, 0}};
  // Each pass sets every field it varies, so nothing of the previous case carries over; Run then
  // writes the database again from db_.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_.recLen = c.recLen;
    db_.indexSuspect = c.suspect;
    db_.users = {FixtureUser{"JOHN SMITH"}};
    WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
    ProgramResult r = Run({"--no-delay"});
    // A stopped run also ends with exit code 0, so the output line and the missing notice are what
    // tell it from a successful one.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Files could not be opened. Program aborting. \n");
    EXPECT_FALSE(NoticeExists(1));
  }
}

// The database's files as they stand, and a check that they still do. A
// file that grew is reported by its size, never read whole.
struct DbFiles {
  // Keyed by the names in kDbFiles. A name without an entry means the file was not there, which
  // the later check treats as a state to be kept, like any other.
  std::map<std::string, std::string> bytes;
  std::map<std::string, std::filesystem::file_time_type> dates;
};
const char* const kDbFiles[] = {"DB/allusers.DAT", "DB/allusers.IX", "DB/allusers.DIA"};

DbFiles Snapshot(const ScratchDir& dir) {
  DbFiles s;
  for (const char* f : kDbFiles) {
    if (!std::filesystem::exists(dir.file(f))) continue;
    s.bytes[f] = ReadFileBytes(dir.file(f));
    s.dates[f] = std::filesystem::last_write_time(dir.file(f));
  }
  return s;
}

// The ASSERT checks return from this function only: after one fails, the remaining database files
// are not compared, but the calling test goes on.
void ExpectDatabaseAsBefore(const ScratchDir& dir, const DbFiles& before, bool checkDates) {
  for (const char* f : kDbFiles) {
    SCOPED_TRACE(f);
    const auto was = before.bytes.find(f);
    // Works both ways: a file that vanished fails, and so does one that the run created, such as a
    // journal.
    ASSERT_EQ(std::filesystem::exists(dir.file(f)), was != before.bytes.end());
    if (was == before.bytes.end()) continue;
    // Comes before the read because a failed ASSERT leaves the function; a file blown up to
    // gigabytes is then never loaded.
    ASSERT_EQ(std::filesystem::file_size(dir.file(f)), was->second.size());
    EXPECT_EQ(ReadFileBytes(dir.file(f)), was->second);
    if (checkDates) {
      EXPECT_EQ(std::filesystem::last_write_time(dir.file(f)), before.dates.at(f));
    }
  }
}

// The run stopped at the open, wrote no notice and left the database alone.
void ExpectStoppedUntouched(const ScratchDir& dir, const ProgramResult& r, const DbFiles& before,
                            bool checkDates) {
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Files could not be opened. Program aborting. \n");
  EXPECT_EQ(r.err, kStopHint);
  ExpectDatabaseAsBefore(dir, before, checkDates);
  EXPECT_FALSE(std::filesystem::exists(dir.file("USERS/USER1.BBS")));
}

// Journals whose freed unit lies outside its file or inside a header: the
// run stops as for any damaged journal, which stays for the BBS's repair.
TEST_F(RunTest, JournalThatWouldGrowAFileOrHitAHeaderIsRefusedAndKept) {
  struct Board {
    const char* name;
    int32_t recLen;
    int32_t allocCount;
    bool withUser;  // records shorter than the header would lie inside it
    // 0 puts the image in the journal as the data file's header, 1 as the index file's. The freed
    // number below counts records or pages accordingly.
    int keyNr;
    int32_t freed;
  };
  // The freed unit's place is its number times its length: 80,000,000 * 26 = 2,080,000,000 for the
  // data file, and 1,000,000 pages of 1184 bytes for the index. In the last two rows it lies
  // inside the header: record 2 of 10 bytes begins at byte 20, the suspect flag, and the four-byte
  // link of record 1 at 9 bytes covers bytes 9 to 12, reaching the record length, which starts at
  // byte 12.
  const Board boards[] = {
      {"a data record 2,080,000,000 bytes out", 26, 1, true, 0, 80000000},
      {"an index page 1,184,000,000 bytes out", 64, 1, true, 1, 1000000},
      {"record length 10, record 2 over IndexSuspect", 10, 2, false, 0, 2},
      {"record length 9, record 1 over the record length", 9, 2, false, 0, 1},
  };
  for (const Board& b : boards) {
    SCOPED_TRACE(b.name);
    // The journal of the previous pass is still there, since a refused journal is meant to be
    // kept.
    std::filesystem::remove(dir_.file("DB/allusers.DIA"));
    db_.recLen = b.recLen;
    db_.allocCount = b.allocCount;
    db_.firstFree = -1;
    db_.users.clear();
    if (b.withUser) AddUsers({"JOHN SMITH"});
    WriteFixtureDb(db_, dir_.file("DB/allusers"));
    // An index header needs the page length in place of the data record length, so the two kinds
    // of image are built separately.
    const std::string image = b.keyNr == 0
                                  ? HeaderImage(b.freed, 1, b.allocCount, b.recLen, 1, 0, 0)
                                  : HeaderImage(b.freed, 1, 1, PageRecLen(10), 0, 0, 0);
    DialogBuilder journal;
    journal.Header(b.keyNr, image, -1).End();
    WriteFileBytes(dir_.file("DB/allusers.DIA"), journal.bytes);
    WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
    // Taken after the journal is written, so the comparison also proves that the journal itself is
    // kept byte for byte.
    const DbFiles before = Snapshot(dir_);

    // RunAgain rather than Run, so that the database is not written again between the snapshot and
    // the program's start. Dates are not compared here.
    ExpectStoppedUntouched(dir_, RunAgain({"--no-delay"}), before, false);
  }
}

// A record length the run cannot use is refused before the journal is
// replayed: the database stays byte for byte and date for date as it was.
TEST_F(RunTest, DatabaseWithARecordLengthTheRunRefusesIsLeftUntouched) {
  struct Board {
    const char* name;
    int32_t recLen;
    bool withJournal;
  };
  const Board boards[] = {
      {"records of 4 bytes, with a journal", 4, true},
      {"records of 4871 bytes, with a journal", 4871, true},
      {"records of 4871 bytes, no journal", 4871, false},
  };
  for (const Board& b : boards) {
    SCOPED_TRACE(b.name);
    std::filesystem::remove(dir_.file("DB/allusers.DIA"));
    db_.recLen = b.recLen;
    db_.users.clear();
    // A record of 4 bytes has no room for a name, so that board is left without users.
    if (b.recLen >= 26) AddUsers({"JOHN SMITH"});
    WriteFixtureDb(db_, dir_.file("DB/allusers"));
    if (b.withJournal) {
      DialogBuilder journal;
      journal.Header(0, HeaderImage(0, 0, 9, b.recLen, 1, 0, 0), -2).End();  // nothing freed
      WriteFileBytes(dir_.file("DB/allusers.DIA"), journal.bytes);
    }
    for (const char* f : kDbFiles) {
      // Dates three days back make any write visible: a file touched by the run would carry
      // today's date, whereas one written moments before could pass for unchanged. This must come
      // before the snapshot, which records the dates.
      if (std::filesystem::exists(dir_.file(f))) SetFileAgeDays(dir_.file(f), 3);
    }
    WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
    const DbFiles before = Snapshot(dir_);

    // Run would write the database anew and so lose the old dates; here they are compared as well.
    ExpectStoppedUntouched(dir_, RunAgain({"--no-delay"}), before, true);
  }
}

TEST_F(RunTest, RecordLengthOfExactlyTheBufferIsAccepted) {
  // The largest length accepted; 4871, one byte more, is refused in the tests above.
  db_.recLen = 4870;
  AddUsers({"JOHN SMITH"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  ASSERT_EQ(Run().exitCode, 0);
  EXPECT_TRUE(NoticeExists(1));
}

TEST_F(RunTest, FailedCloseReportsPossibleCorruptionAndMarksTheIndex) {
  AddUsers({"JOHN SMITH"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  // A first, undisturbed run only counts its system calls, so that the close to fail is derived
  // from the program's behaviour and not fixed in the test.
  ProgramResult counted = Run({"--counts", dir_.file("counts.txt")});
  ASSERT_EQ(counted.exitCode, 0);
  const long closes = ReadCallCounts(dir_.file("counts.txt"))["close"];
  // At least two closes are needed for the last but one to exist; with fewer, closes - 1 would
  // name no call.
  ASSERT_GE(closes, 2);

  // The user database's close is the last but one: index file, then data.
  std::filesystem::remove(dir_.file("USERS/USER1.BBS"));
  // With 5 closes counted, for example, the 4th is made to fail. The count holds only if this run
  // makes the same calls, which is why the notice was removed and Run lays down a fresh database.
  ProgramResult r = Run({"--fail", "close:" + std::to_string(closes - 1) + ":6"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Data may be corrupt. 2000\n"), std::string::npos) << r.out;
  EXPECT_TRUE(NoticeExists(1));
  const std::string data = ReadFileBytes(dir_.file("DB/allusers.DAT"));
  ASSERT_GE(data.size(), 21u);
  // Byte 20 of the data file's header is the suspect flag; the failed close has to leave it set on
  // disk.
  EXPECT_EQ(data[20], '\x01');

  // From now on every open fails.
  ProgramResult next = RunAgain({"--no-delay"});
  // RunAgain keeps the marked header; Run would have replaced it with a sound one and the open
  // would succeed.
  EXPECT_EQ(next.out, "Files could not be opened. Program aborting. \n");
}

// ---- a run on a host: nothing of a sysop's notices may be lost unsaid ----

TEST_F(RunTest, AConsoleNobodyCanWriteToChangesNothingElse) {
  AddUsers({"JOHN SMITH", "MARY JONES"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12),
            StartLine("15:00", "MARY JONES", "21-DEC-26"), DropLine("15:20", 30)});
  const std::pair<const char*, StdoutTarget> cases[] = {
      {"a pipe whose reader has gone", StdoutTarget::ReaderGone},
      {"a closed descriptor", StdoutTarget::Closed},
      {"a full device", StdoutTarget::FullDevice},
  };
  for (const auto& [what, target] : cases) {
    SCOPED_TRACE(what);
    // Emptied for each target, because a notice left from the previous pass would be of the same
    // day and would get a second entry.
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("USERS"));
    WriteFixtureDb(db_, dir_.file("DB/allusers"));
    // The close rewrites bytes 17 to 19 of the data-file header from the
    // key count: a 0 there shows that the database was closed.
    std::string dat = ReadFileBytes(dir_.file("DB/allusers.DAT"));
    // Any value other than 0 would do: it must be seen to disappear when the close rewrites the
    // byte.
    dat[17] = '\x55';
    WriteFileBytes(dir_.file("DB/allusers.DAT"), dat);

    const ProgramResult r = RunProgramWithStdout(LostlineBinary(), {}, dir_.path(), target);
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default, so a run
    // that did not deal with it would show a signal here.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Notice(1), Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers);
    EXPECT_EQ(Notice(2), Head("MARY") + kBuiltInLetter + NoticeEntry("15:20", "21-DEC-26") + kNoticeTrailers);
    // Bytes 17 to 19 are back to 0, so the close took place, and byte 20 is 0, so the index was
    // not marked suspect.
    EXPECT_EQ(ReadFileBytes(dir_.file("DB/allusers.DAT")).substr(16, 5), std::string("\x01\0\0\0\0", 5));
  }
}

// A host directory of exactly `length` characters below `base`, made of
// components of at most 50, created on disk.
std::string MakeLongDir(const std::string& base, std::size_t length, char letter) {
  std::string dir = base;
  while (dir.size() < length) {
    // The 1 is for the slash put before each component. From a base of 30 characters to a length
    // of 100, the first step adds a slash and 50 letters, making 81, and the second a slash and
    // the remaining 18. The base must be shorter than the length asked for.
    const std::size_t room = length - dir.size() - 1;
    dir += "/" + std::string(std::min<std::size_t>(room, 50), letter);
  }
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ProgressLine(const std::string& path, const std::string& caller) {
  const std::string line = "Writeing   " + path;
  // The size is tested first because the subtraction is unsigned: for a line longer than 49 it
  // would wrap round to a huge count. Such a line gets no blanks, and the name follows directly.
  return line + std::string(line.size() < 49 ? 49 - line.size() : 0, ' ') + "TO: " + caller + "\n";
}

TEST_F(RunTest, LongHostPathsAreUsedWhole) {
  AddUsers({"JOHN SMITH"});
  // Lengths in characters of the whole host paths; each of the three is the longest in one of the
  // rows or ties for it.
  const struct {
    std::size_t userDir, logPath, dbDir;
  } cases[] = {{100, 150, 200}, {200, 120, 100}, {150, 200, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.userDir) + " " + std::to_string(c.logPath) + " " +
                 std::to_string(c.dbDir));
    std::filesystem::remove_all(dir_.file("long"));
    const std::string base = dir_.file("long");
    const std::string userDir = MakeLongDir(base, c.userDir, 'u');
    // 13 is the length of "/ACTIVITY.LOG", so that the whole path comes out at exactly the wanted
    // length, which the assertion below confirms.
    const std::string logPath = MakeLongDir(base, c.logPath - 13, 'l') + "/ACTIVITY.LOG";
    const std::string dbDir = MakeLongDir(base, c.dbDir, 'd');
    ASSERT_EQ(logPath.size(), c.logPath);
    WriteConfig(userDir, dbDir, logPath);
    WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)}, logPath);
    WriteFixtureDb(db_, dbDir + "/allusers");
    // The database was written below the long directory, so Run, which writes to DB on the board,
    // would not fit here.
    const ProgramResult r = RunAgain();
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.find("Unable"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("could not"), std::string::npos) << r.out;
    // The notice is inside its directory, and the trailer pass found it there.
    EXPECT_EQ(ReadFileBytes(userDir + "/USER1.BBS"),
              Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers);
    std::size_t files = 0;
    // Adds 1 for each regular file and 0 for each directory. A notice written under a cut-off name
    // inside this tree would raise the total.
    for (auto& e : std::filesystem::recursive_directory_iterator(base)) files += e.is_regular_file();
    EXPECT_EQ(files, 4u);  // the notice, the log, the data and index files
  }
}

TEST_F(RunTest, BlanksAndSlashesInConfiguredPaths) {
  AddUsers({"JOHN SMITH"});
  // Each row holds three views of the same places: the text in the configuration, the real path on
  // the host, and the path the progress line must show. In the rows below, the shown path is in
  // capitals, and a backslash is put before the file name only where the directory does not
  // already end in a slash.
  const struct {
    const char* what;
    std::string userDir, logPath, dbDir;
    std::string hostUserDir, hostLog, hostDb;
    std::string shownPath;
  } cases[] = {
      {"blanks an editor left around the lines", "USERS  ", " ACTIVITY.LOG ", "\tDB ", "USERS",
       "ACTIVITY.LOG", "DB", "USERS\\USER1.BBS"},
      {"directories whose names hold a blank", "my bbs/USERS", "my bbs/ACTIVITY.LOG",
       "my bbs\\the db", "my bbs/USERS", "my bbs/ACTIVITY.LOG", "my bbs/the db",
       "MY BBS/USERS\\USER1.BBS"},
      {"directories ending in a slash", "USERS/", "ACTIVITY.LOG", "DB/", "USERS", "ACTIVITY.LOG",
       "DB", "USERS/USER1.BBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::remove_all(dir_.file("my bbs"));
    std::filesystem::create_directories(dir_.file(c.hostUserDir));
    std::filesystem::create_directories(dir_.file(c.hostDb));
    WriteConfig(c.userDir, c.dbDir, c.logPath);
    WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)},
             dir_.file(c.hostLog));
    WriteFixtureDb(db_, dir_.file(c.hostDb + "/allusers"));
    const ProgramResult r = RunAgain();
    ASSERT_EQ(r.exitCode, 0);
    // The whole output is compared, so a message about a file that could not be found or written
    // would fail the test too.
    EXPECT_EQ(r.out, ProgressLine(c.shownPath, "JOHN SMITH"));
    EXPECT_EQ(ReadFileBytes(dir_.file(c.hostUserDir + "/USER1.BBS")),
              Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers);
  }
}

TEST_F(RunTest, ANoticeThatCouldNotBeWrittenSaysSo) {
  AddUsers({"JOHN SMITH", "MARY JONES"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12),
            StartLine("15:00", "MARY JONES", "21-DEC-26"), DropLine("15:20", 30)});
  const std::string john = ProgressLine("USERS\\USER1.BBS", "JOHN SMITH");
  const std::string mary = ProgressLine("USERS\\USER2.BBS", "MARY JONES");
  const std::string unable = "Unable to write USERS\\USER1.BBS\n";
  const std::string precious = "precious\r\n";
  const struct {
    const char* what;
    std::function<void()> setUp;
    std::vector<std::string> args;
    std::string user1;  // what USER1.BBS holds after the run ("" when absent)
  } cases[] = {
      {"a read-only notice file",
       [&] {
         WriteFileBytes(dir_.file("USERS/USER1.BBS"), precious);
         SetReadOnly(dir_.file("USERS/USER1.BBS"), true);
       },
       {}, precious},
      {"a directory of that name", [&] { std::filesystem::create_directory(dir_.file("USERS/USER1.BBS")); },
       {}, ""},
      {"a failed create", [] {}, {"--fail", "create:1:5"}, ""},
      // Created, but its text never reached it: left empty, and the trailer
      // pass passes over it, so that the next run starts it afresh.
      {"a failed write", [] {}, {"--fail", "write:1:5"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("USERS"));
    c.setUp();
    const ProgramResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, john + unable + mary);
    if (!std::filesystem::is_directory(dir_.file("USERS/USER1.BBS"))) {
      SetReadOnly(dir_.file("USERS/USER1.BBS"), false);
      EXPECT_EQ(Notice(1), c.user1);
    }
    // The run went on: the next caller's notice is whole.
    EXPECT_EQ(Notice(2), Head("MARY") + kBuiltInLetter + NoticeEntry("15:20", "21-DEC-26") + kNoticeTrailers);
  }

  // Without its directory every notice is lost, and each says so.
  std::filesystem::remove_all(dir_.file("USERS"));
  const ProgramResult r = RunAgain();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, john + unable + mary + "Unable to write USERS\\USER2.BBS\n");
}

TEST_F(RunTest, TheHeaderRecordNamesNobody) {
  // The data file's header: bytes 4 to 7 hold FreeCount, so byte 4 reads as
  // a name length and byte 5 on as a name.
  const struct {
    const char* what;
    // Stored low byte first, 0x4101 puts 01 in byte 4 and 41, the letter A, in byte 5. Read as a
    // user record, the header would then hold the name "A", and a search that began at record 0
    // would take it for the caller.
    int32_t freeCount;
    std::string caller;
    std::vector<std::string> users;
    std::vector<std::string> notices;
  } cases[] = {
      {"an empty name against a FreeCount of 0", 0, "", {"JOHN SMITH"}, {}},
      {"a one-letter name", 0x4101, "A", {"JOHN SMITH"}, {}},
      {"a one-letter name a User record holds too", 0x4101, "A", {"JOHN SMITH", "A"},
       {"USER2.BBS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("USERS"));
    db_.freeCount = c.freeCount;
    db_.users.clear();
    for (const std::string& n : c.users) db_.users.push_back(FixtureUser{n});
    // An empty caller name: the line's "[" stands at column 8.
    WriteLog({StartLine("14:02", c.caller, "21-DEC-26"), DropLine("14:31", 12)});
    ASSERT_EQ(Run().exitCode, 0);
    // In the last case the real "A" is record 2, so the search must pass over the header and still
    // find the user behind it.
    EXPECT_EQ(NoticeFiles(), c.notices);
  }
}

TEST_F(RunTest, NoticeFilesLeftBadlyByEarlierTroubleTakeTheEntryWhole) {
  AddUsers({"JOHN SMITH"});
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  const std::string fresh = Head("JOHN") + kBuiltInLetter + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers;
  const std::string progress = ProgressLine("USERS\\USER1.BBS", "JOHN SMITH");
  // The file's age decides what is expected: text from today is kept and gets the entry appended,
  // with no progress line, while files from earlier days give way to a fresh notice. An empty file
  // counts as new even when it is from today.
  const struct {
    const char* what;
    std::map<std::string, std::pair<std::string, int>> before;  // name -> bytes, age in days
    std::string after;  // USER1.BBS, the only file left
    std::string out;
  } cases[] = {
      {"created today but never written", {{"USER1.BBS", {"", 0}}}, fresh, progress},
      {"today's, ending in more Ctrl-Z bytes than the stretch searched",
       {{"USER1.BBS", {"TEXT\r\n" + std::string(200, '\x1A'), 0}}},
       "TEXT\r\n" + NoticeEntry("14:31", "21-DEC-26") + kNoticeTrailers, ""},
      {"two spellings from an earlier day",
       {{"USER1.BBS", {"OLD\r\n", 1}}, {"user1.bbs", {"OTHER OLD\r\n", 2}}}, fresh, progress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("USERS"));
    for (const auto& [name, file] : c.before) {
      WriteFileBytes(dir_.file("USERS/" + name), file.first);
      // Set after the write, which would otherwise give the file today's date again.
      SetFileAgeDays(dir_.file("USERS/" + name), file.second);
    }
    const ProgramResult r = Run();
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out);
    // Only one file may remain, so both old spellings have to go when the fresh notice is made.
    EXPECT_EQ(NoticeFiles(), std::vector<std::string>{"USER1.BBS"});
    EXPECT_EQ(Notice(1), c.after);
  }
}

TEST_F(RunTest, AJournalThatFreesARecordAtTheLargestFreeCountIsReplayed) {
  db_.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"GONE USER", 77}};
  db_.firstFree = -1;
  db_.freeCount = INT32_MAX;
  WriteLog({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)});
  // Record 2 is freed; the image's count is what the BBS's own 32-bit count
  // became.
  DialogBuilder dialog;
  dialog.Header(0, HeaderImage(2, INT32_MIN, 2, db_.recLen, 1, 0, 0), -1).End();
  WriteFileBytes(dir_.file("DB/allusers.DIA"), dialog.bytes);
  const ProgramResult r = Run();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("could not"), std::string::npos) << r.out;
  EXPECT_TRUE(NoticeExists(1));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("DB/allusers.DIA")));
  const std::string data = ReadFileBytes(dir_.file("DB/allusers.DAT"));
  ASSERT_GE(data.size(), 3u * 64);
  EXPECT_EQ(data.substr(0, 8), std::string("\x02\0\0\0\0\0\0\x80", 8));
  EXPECT_EQ(data.substr(2 * 64, 4), std::string(4, '\xFF'));  // the old head, -1
}

}  // namespace

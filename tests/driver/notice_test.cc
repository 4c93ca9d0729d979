// The notice files: their names, their bytes, the daily restart, the
// trailer pass, and the files that must be left alone.
//
// Map: the names and the bytes of a notice first; then the spellings, the
// calls a notice costs and the run's memory (later entries, the letter, the
// cut that never reaches into what the run wrote); then what is left alone
// (read-only files, directories, links, hard links, a directory swapped
// mid-run, POSIX only); last the failures and surprises (a failed append, a
// notice cut short, a surprise at any step). A new case of a notice's fate
// goes into the table of notice_rule_test.cc first, and here only with the
// bytes it leaves.
#include "driver/notice.h"
#include "driver/notice_losses.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/text.h"
#include "platform/text_file.h"
#include "tests/seam/controls.h"
#include "tests/seam/fault_seam.h"
#include "tests/support/expected_notice.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace {

std::string Head(const std::string& firstName) {
  return NoticeHead("THE LOST LINE", "PAT SYSOP", firstName);
}

const std::string kEntry1258 = NoticeEntry("12:58", "14-Jun-94");
const std::string kEntry1310 = NoticeEntry("13:10", "15-Jun-94");
const std::string kTrailers = kNoticeTrailers;

// "Writeing   USERS\USER5.BBS" is 26 characters; "TO: " starts at column 50.
const std::string kProgressUser5 =
    "Writeing   USERS\\USER5.BBS                       TO: JOHN SMITH\n";
const std::string kUnableUser5 = "Unable to write USERS\\USER5.BBS\n";

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  return lines;
}

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatformForTest();
    ConsoleCaptureForTest(&console_);
    std::filesystem::create_directory(dir_.file("USERS"));
    config_.SysopName = "PAT SYSOP";
    config_.BbsName = "THE LOST LINE";
    config_.UserFileDir = "USERS\\";
  }
  void TearDown() override {
    // Every failure is settled where it happens and no handle is kept.
    EXPECT_EQ(TakeIoResult(), 0);
    EXPECT_EQ(DosOpenHandleCount(), 0);
    ConsoleCaptureForTest(nullptr);
  }

  void Notice(int32_t user, const std::string& date = "14-Jun-94",
              const std::string& time = "12:58", const std::string& name = "JOHN SMITH") {
    WriteNotice(config_, name, user, date, time);
  }
  std::string User(const std::string& name) { return ReadFileBytes(dir_.file("USERS/" + name)); }
  // Every entry under the scratch directory with its bytes: whatever a run
  // writes anywhere shows here.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      const std::string name = std::filesystem::relative(e.path(), dir_.path()).string();
      tree[name] = e.is_directory() ? "<dir>" : ReadFileBytes(e.path().string());
    }
    return tree;
  }

  ScratchDir dir_;
  RunConfig config_;
  std::string console_;
};

TEST_F(NoticeTest, PathHoldsTheWholeNumberAndIsUpperCased) {
  struct Case {
    std::string dir;
    int32_t user;
    std::string path;
  };
  const std::string longDir = std::string(70, 'd') + "\\";
  const Case cases[] = {
      {"USERS\\", 7, "USERS\\USER7.BBS"},
      {"USERS\\", 42, "USERS\\USER42.BBS"},
      {"USERS\\", 123, "USERS\\USER123.BBS"},
      {"USERS\\", 1234, "USERS\\USER1234.BBS"},
      {"USERS\\", 0, "USERS\\USER0.BBS"},
      {"USERS\\", INT32_MAX, "USERS\\USER2147483647.BBS"},
      {"c:\\wc\\users\\", 5, "C:\\WC\\USERS\\USER5.BBS"},
      {"\\", 9, "\\USER9.BBS"},
      {longDir, 12345, std::string(70, 'D') + "\\USER12345.BBS"},
      {"/srv/bbs/users/", 8, "/SRV/BBS/USERS/USER8.BBS"},
  };
  for (const Case& c : cases) {
    config_.UserFileDir = c.dir;
    EXPECT_EQ(NoticePath(config_, c.user), c.path) << c.dir << " " << c.user;
  }
}

TEST_F(NoticeTest, TwoDigitsPadsSingleDigits) {
  const std::pair<unsigned, const char*> cases[] = {
      {0, "00"}, {6, "06"}, {9, "09"}, {10, "10"}, {31, "31"}, {1991, "1991"}, {65535, "65535"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(TwoDigits(n), text) << n;
}

TEST_F(NoticeTest, NewNoticeHoldsHeadingLetterAndEntry) {
  struct Case {
    const char* what;
    bool msgPresent;
    std::string msg;
    bool msgReadOnly;
    std::string letter;
  };
  const Case cases[] = {
      {"no message file: the built-in letter and an empty line", false, "", false, kBuiltInLetter},
      {"the message file's lines, cut to 255, nothing after the last", true,
       "Dear caller,\r\n" + std::string(300, 'm') + "\r\n\r\nSee you soon.", false,
       "Dear caller,\r\n" + std::string(255, 'm') + "\r\n\r\nSee you soon.\r\n"},
      {"an empty message file: no letter", true, "", false, ""},
      {"a message file ending in a Ctrl-Z", true, "Hello.\r\n\x1A" "garbage\r\n", false,
       "Hello.\r\n"},
      {"a read-only message file counts as absent", true, "Dear caller,\r\n", true,
       kBuiltInLetter},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    std::filesystem::remove(dir_.file("LOSTLINE.MSG"));
    if (c.msgPresent) {
      WriteFileBytes(dir_.file("LOSTLINE.MSG"), c.msg);
      SetReadOnly(dir_.file("LOSTLINE.MSG"), c.msgReadOnly);
    }
    console_.clear();
    Notice(5);
    EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + c.letter + kEntry1258) << c.what;
    EXPECT_EQ(console_, kProgressUser5) << c.what;
    SetReadOnly(dir_.file("LOSTLINE.MSG"), false);
  }
}

TEST_F(NoticeTest, EntryFieldsAreRightAligned) {
  struct Case {
    std::string time, date, line;
  };
  const Case cases[] = {
      {"12:58", "14-Jun-94", "Dropped carrier at   12:58  on 14-Jun-94\r\n"},
      {"9:05", "1-1-95", "Dropped carrier at    9:05  on    1-1-95\r\n"},
      {"", "", "Dropped carrier at          on          \r\n"},
      {"123456789", "14-Jun-1994", "Dropped carrier at  123456789  on14-Jun-1994\r\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    Notice(5, c.date, c.time);
    EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + c.line) << c.time;
  }
}

TEST_F(NoticeTest, FirstNameLineAndControlBytesInTheName) {
  struct Case {
    std::string name, line6;
  };
  const Case cases[] = {
      {"JOHN SMITH", "JOHN,"},
      {"MARY ANN JONES", "MARY,"},
      {"SPARKY", ","},
      {" LEADING SPACE", ","},
      {"", ","},
      {"J\x1B[2JOE\x07 S\x08MITH", "J\x1B[2JOE\x07,"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    console_.clear();
    Notice(5, "14-Jun-94", "12:58", c.name);
    const std::vector<std::string> lines = Lines(User("USER5.BBS"));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], c.line6) << c.name;
    // The console shows control bytes as glyphs, never raw.
    for (char raw : {'\x1B', '\x07', '\x08'}) {
      EXPECT_EQ(console_.find(raw), std::string::npos) << c.name;
    }
    EXPECT_EQ(console_.rfind("Writeing   USERS\\USER5.BBS", 0), 0u) << c.name;
  }
}

TEST_F(NoticeTest, HeadingIsCentred) {
  struct Case {
    std::size_t bbsLength, sysopLength;
    std::size_t headingLength, spaces;
  };
  // The heading's fixed text is 35 characters.
  const Case cases[] = {
      {1, 1, 37, 21}, {40, 1, 76, 1}, {41, 1, 77, 1}, {42, 1, 78, 0},
      {43, 1, 79, 0}, {100, 65, 200, 0}, {250, 1, 255, 0},  // 286 cut to 255
  };
  for (const Case& c : cases) {
    config_.BbsName = std::string(c.bbsLength, 'B');
    config_.SysopName = std::string(c.sysopLength, 'S');
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    Notice(5);
    const std::string heading =
        ("U R On-Line with " + config_.BbsName + ".  Your sysop is " + config_.SysopName + ".")
            .substr(0, 255);
    ASSERT_EQ(heading.size(), c.headingLength);
    const std::vector<std::string> lines = Lines(User("USER5.BBS"));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], std::string(c.spaces, ' ') + heading) << c.bbsLength;
  }
}

TEST_F(NoticeTest, TwoDropsInOneRunShareOneHeading) {
  Notice(5);
  Notice(5, "15-Jun-94", "13:10");
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258 + kEntry1310);
  EXPECT_EQ(console_, kProgressUser5);
}

TEST_F(NoticeTest, SameDayRunsAppendWithTrailersBetween) {
  Notice(5);
  AppendTrailers(config_);
  Notice(5, "15-Jun-94", "13:10");
  AppendTrailers(config_);
  EXPECT_EQ(User("USER5.BBS"),
            Head("JOHN") + kBuiltInLetter + kEntry1258 + kTrailers + kEntry1310 + kTrailers);
}

TEST_F(NoticeTest, AFileFromAnEarlierDayStartsAfresh) {
  struct Case {
    int ageDays;
    std::string after;
    std::string console;
  };
  const std::string old = "old notice\r\n";
  const Case cases[] = {
      {0, old + kEntry1258, ""},
      {1, Head("JOHN") + kBuiltInLetter + kEntry1258, kProgressUser5},
      {400, Head("JOHN") + kBuiltInLetter + kEntry1258, kProgressUser5},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir_.file("USERS/USER5.BBS"), old);
    SetFileAgeDays(dir_.file("USERS/USER5.BBS"), c.ageDays);
    EXPECT_EQ(FileDateDiffers("USERS\\USER5.BBS"), c.ageDays != 0) << c.ageDays;
    console_.clear();
    Notice(5);
    EXPECT_EQ(User("USER5.BBS"), c.after) << c.ageDays;
    EXPECT_EQ(console_, c.console) << c.ageDays;
  }
}

TEST_F(NoticeTest, AnUnreadableFileDateKeepsTheFile) {
  const std::string old = "old notice\r\n";
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), old);
  SetFileAgeDays(dir_.file("USERS/USER5.BBS"), 1);
  FaultFailCall(DosService::FileDate, 1, 5);
  Notice(5);
  EXPECT_EQ(User("USER5.BBS"), old + kEntry1258);
}

TEST_F(NoticeTest, AFailedProbeOfTodaysNoticeNeverEmptiesIt) {
  // Whichever open fails, and whether it reads as "not found" or as
  // "access denied", the entry is lost or appended; the day's earlier
  // entries stay.
  const std::string today = Head("JOHN") + kBuiltInLetter + kEntry1258;
  for (long k = 1; k <= 4; ++k) {
    for (int code : {2, 5}) {
      SCOPED_TRACE("open " + std::to_string(k) + " fails with " + std::to_string(code));
      WriteFileBytes(dir_.file("USERS/USER5.BBS"), today);
      FaultReset();
      FaultFailCall(DosService::Open, k, code);
      Notice(5, "15-Jun-94", "13:10");
      const std::string after = User("USER5.BBS");
      EXPECT_TRUE(after == today || after == today + kEntry1310) << after.size();
    }
  }
}

TEST_F(NoticeTest, EachSpellingOfANoticeIsTreatedAsTheSameFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> before;  // name, age in days
    std::vector<std::pair<std::string, std::string>> after;
    bool progress;
  };
  const std::string old = "old\r\n";
  const std::string fresh = Head("JOHN") + kBuiltInLetter + kEntry1258;
  const Case cases[] = {
      {"none", {}, {{"USER5.BBS", fresh}}, true},
      {"its own spelling from today", {{"USER5.BBS", 0}}, {{"USER5.BBS", old + kEntry1258}}, false},
      {"its own spelling from yesterday, started afresh under that name", {{"USER5.BBS", 1}},
       {{"USER5.BBS", fresh}}, true},
      {"another spelling from today takes the entry", {{"user5.bbs", 0}},
       {{"user5.bbs", old + kEntry1258}}, false},
      {"another spelling from yesterday gives way to a new file", {{"user5.bbs", 1}},
       {{"USER5.BBS", fresh}}, true},
      {"its own from yesterday goes, another from today takes the entry",
       {{"USER5.BBS", 1}, {"User5.Bbs", 0}}, {{"User5.Bbs", old + kEntry1258}}, false},
      {"its own from today takes it, another from yesterday stays",
       {{"USER5.BBS", 0}, {"user5.bbs", 1}}, {{"USER5.BBS", old + kEntry1258}, {"user5.bbs", old}}, false},
  };
  for (bool pinned : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pinned ? ", directory pinned for the run" : ""));
#ifdef _WIN32
      // One name has one file there, in whatever case it was made.
      if (c.before.size() > 1) continue;
#endif
      ResetPlatformForTest();
      std::filesystem::remove_all(dir_.file("USERS"));
      std::filesystem::create_directory(dir_.file("USERS"));
      for (const auto& [name, age] : c.before) {
        WriteFileBytes(dir_.file("USERS/" + name), old);
        SetFileAgeDays(dir_.file("USERS/" + name), age);
      }
      if (pinned) PinNoticeDirectory(config_);
      console_.clear();
      Notice(5);
      std::vector<std::pair<std::string, std::string>> files;
      for (const auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) {
        files.emplace_back(e.path().filename().string(), ReadFileBytes(e.path().string()));
      }
      std::sort(files.begin(), files.end());
#ifdef _WIN32
      std::vector<std::pair<std::string, std::string>> after = c.after;
      for (auto* list : {&files, &after}) {
        for (auto& [name, bytes] : *list) name = TextUpper(name);
      }
      EXPECT_EQ(files, after);
#else
      EXPECT_EQ(files, c.after);
#endif
      EXPECT_EQ(console_, c.progress ? kProgressUser5 : "");
    }
  }
}

TEST_F(NoticeTest, ANoticeOpensItsFileOnce) {
  WriteFileBytes(dir_.file("LOSTLINE.MSG"), "Dear caller,\r\n");
  struct Case {
    const char* what;
    int ageDays;  // -1: no notice yet
    long opens, creates, deletes, closes;
  };
  // The message file is one more open whenever a notice starts afresh; an
  // absent notice is found without an open.
  const Case cases[] = {
      {"no notice yet", -1, 1, 1, 0, 2},
      {"today's notice", 0, 1, 0, 0, 1},
      {"yesterday's notice", 1, 2, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    if (c.ageDays >= 0) {
      WriteFileBytes(dir_.file("USERS/USER5.BBS"), "old\r\n");
      SetFileAgeDays(dir_.file("USERS/USER5.BBS"), c.ageDays);
    }
    FaultReset();
    Notice(5);
    EXPECT_EQ(FaultCallCount(DosService::Open), c.opens);
    EXPECT_EQ(FaultCallCount(DosService::Create), c.creates);
    EXPECT_EQ(FaultCallCount(DosService::Delete), c.deletes);
    EXPECT_EQ(FaultCallCount(DosService::Close), c.closes);
  }
}

// Each entry of a run looks at its notice afresh and closes it after its
// write: a later entry and the trailer each open the file once, read its
// tail (the look's and the cut's), and leave no handle open between them.
TEST_F(NoticeTest, ALaterEntryAndTheTrailerEachOpenTheNoticeOnce) {
  StartNotices(config_);
  Notice(5);
  FaultReset();
  Notice(5, "15-Jun-94", "13:10");
  EXPECT_EQ(DosOpenHandleCount(), 0);
  EXPECT_EQ(FaultCallCount(DosService::Open), 1);
  EXPECT_EQ(FaultCallCount(DosService::Read), 2);
  EXPECT_EQ(FaultCallCount(DosService::Close), 1);
  AppendTrailers(config_);
  EXPECT_EQ(FaultCallCount(DosService::Open), 2);
  EXPECT_EQ(FaultCallCount(DosService::Read), 3);
  EXPECT_EQ(FaultCallCount(DosService::Close), 2);
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258 + kEntry1310 + kTrailers);
  EXPECT_EQ(console_, kProgressUser5);
}

// Each entry looks at what the file shows: text put there meanwhile is cut
// at its end mark as any append cuts it, and an entry that failed leaves
// nothing the next one trips over.
TEST_F(NoticeTest, ARunLooksAgainAtANoticeChangedOrFailedMeanwhile) {
  const std::string first = Head("JOHN") + kBuiltInLetter + kEntry1258;
  for (int limit : {kDosDefaultHandles, kDosFirstHandle + 4}) {
    SCOPED_TRACE(limit == kDosDefaultHandles ? "the usual handle table" : "four handles");
    ResetPlatformForTest();
    DosSetHandleLimit(limit);
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    console_.clear();
    StartNotices(config_);
    Notice(5);
    {
      std::ofstream out(dir_.file("USERS/USER5.BBS"), std::ios::binary | std::ios::app);
      out << "sysop's note\r\n\x1A";
    }
    Notice(5, "15-Jun-94", "13:10");
    EXPECT_EQ(User("USER5.BBS"), first + "sysop's note\r\n" + kEntry1310);
    FaultFailCall(DosService::Write, 1, 5);
    Notice(5, "15-Jun-94", "13:10");
    EXPECT_EQ(console_, kProgressUser5 + kUnableUser5);
    // The failed write left nothing; the next entry goes where it would.
    Notice(5);
    AppendTrailers(config_);
    EXPECT_EQ(User("USER5.BBS"), first + "sysop's note\r\n" + kEntry1310 + kEntry1258 + kTrailers);
  }
}

// Past midnight a notice written the day before is of another day, as for
// a run that looks each time: it starts afresh.
TEST_F(NoticeTest, ARunThatPassesMidnightLooksAtItsNoticesAgain) {
  SetDateForTest(2000, 1, 1);
  StartNotices(config_);
  Notice(5);
  SetDateForTest(2000, 1, 2);
  Notice(5, "15-Jun-94", "13:10");
  AppendTrailers(config_);
  SetDateForTest(0, 0, 0);
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1310 + kTrailers);
  EXPECT_EQ(console_, kProgressUser5 + kProgressUser5);
}

// More notices than handles in the table: each is closed after its write,
// every fresh one still finds a handle for the sysop's letter, and every
// notice gets its entries and its trailer.
TEST_F(NoticeTest, ARunWithMoreNoticesThanHandlesToSpareWritesThemAll) {
  WriteFileBytes(dir_.file("LOSTLINE.MSG"), "Dear caller,\r\n");
  DosSetHandleLimit(kDosFirstHandle + 12);
  StartNotices(config_);
  for (int32_t user = 1; user <= 10; ++user) Notice(user);
  for (int32_t user = 1; user <= 10; ++user) Notice(user, "15-Jun-94", "13:10");
  AppendTrailers(config_);
  for (int32_t user = 1; user <= 10; ++user) {
    EXPECT_EQ(User("USER" + std::to_string(user) + ".BBS"),
              Head("JOHN") + "Dear caller,\r\n" + kEntry1258 + kEntry1310 + kTrailers)
        << user;
  }
}

// A run of more notices than the handle table holds: each is closed after
// each write, so the table keeps its handles for the run's other opens and
// every notice gets both entries and its trailer.
TEST_F(NoticeTest, ARunOfMoreNoticesThanTheHandleTableHoldsKeepsNoneOpen) {
  constexpr int32_t kNotices = 300;
  StartNotices(config_);
  for (int32_t user = 1; user <= kNotices; ++user) Notice(user);
  EXPECT_EQ(DosOpenHandleCount(), 0);
  FaultReset();
  for (int32_t user = 1; user <= kNotices; ++user) Notice(user, "15-Jun-94", "13:10");
  AppendTrailers(config_);
  EXPECT_EQ(FaultCallCount(DosService::Open), 2 * kNotices);
  EXPECT_EQ(FaultCallCount(DosService::Close), 2 * kNotices);
  for (int32_t user : {1, 150, kNotices}) {
    EXPECT_EQ(User("USER" + std::to_string(user) + ".BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258 + kEntry1310 + kTrailers)
        << user;
  }
}

// A run reads the sysop's letter once, when it reads it whole, and knows a
// letter that is not there at all. It reads it before the notice's file is
// opened; a letter that failed to open or to read then is tried again as
// the notice is written, and, failing again, for the next notice.
TEST_F(NoticeTest, ARunReadsTheSysopsLetterOnce) {
  const std::string own = "Dear caller,\r\nsee you soon.\r\n";
  struct Case {
    const char* what;
    bool there;
    DosService fails;  // for the first notice; Any: nothing fails
    int code;
    bool lasting;      // every such call of the first notice fails
    std::string first, second;  // the letters of the two notices
    long opens;                 // by the second notice
  };
  const Case cases[] = {
      {"read whole", true, DosService::Any, 0, false, own, own, 0},
      {"not there", false, DosService::Any, 0, false, kBuiltInLetter, kBuiltInLetter, 0},
      {"its read fails once", true, DosService::Read, 5, false, own, own, 0},
      {"its open fails once as if it were not there", true, DosService::Open, 2, false, own, own, 0},
      {"its read keeps failing", true, DosService::Read, 5, true, "", own, 1},
      {"its open keeps failing as if it were not there", true, DosService::Open, 2, true, kBuiltInLetter, own, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatformForTest();
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    std::filesystem::remove(dir_.file("USERS/USER6.BBS"));
    std::filesystem::remove(dir_.file("LOSTLINE.MSG"));
    if (c.there) WriteFileBytes(dir_.file("LOSTLINE.MSG"), own);
    StartNotices(config_);
    if (c.fails != DosService::Any && c.lasting) FaultFailFrom(c.fails, 1, c.code);
    if (c.fails != DosService::Any && !c.lasting) FaultFailCall(c.fails, 1, c.code);
    Notice(5);
    FaultReset();
    Notice(6);
    EXPECT_EQ(FaultCallCount(DosService::Open), c.opens);
    AppendTrailers(config_);
    EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + c.first + kEntry1258 + kTrailers);
    EXPECT_EQ(User("USER6.BBS"), Head("JOHN") + c.second + kEntry1258 + kTrailers);
  }
}

TEST_F(NoticeTest, User1234GetsItsOwnFile) {
  const std::string forUser123 = "for user 123 only\r\n";
  WriteFileBytes(dir_.file("USERS/USER123.BBS"), forUser123);
  Notice(1234);
  EXPECT_EQ(User("USER1234.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258);
  EXPECT_EQ(User("USER123.BBS"), forUser123);
}

TEST_F(NoticeTest, LowerCaseUserFileDirGivesAnUpperCasePath) {
  std::filesystem::remove(dir_.file("USERS"));
  std::filesystem::create_directory(dir_.file("users"));
  config_.UserFileDir = "users\\";
  Notice(5);
  EXPECT_EQ(ReadFileBytes(dir_.file("users/USER5.BBS")), Head("JOHN") + kBuiltInLetter + kEntry1258);
  EXPECT_EQ(console_, kProgressUser5);
}

TEST_F(NoticeTest, AppendingCutsATrailingCtrlZ) {
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), "old notice\r\n\x1A");
  Notice(5);
  EXPECT_EQ(User("USER5.BBS"), "old notice\r\n" + kEntry1258);

  WriteFileBytes(dir_.file("USERS/USER6.BBS"), "other notice\r\n\x1A");
  AppendTrailers(config_);
  EXPECT_EQ(User("USER6.BBS"), "other notice\r\n" + kTrailers);
}

// Two end marks, the later one within the last 128 bytes: the entry goes
// after the text before it, and no later cut of the run, the trailer's
// included, reaches back past where the run began to write.
TEST_F(NoticeTest, ACutNeverReachesIntoWhatTheRunWrote) {
  const std::string before = std::string(100, 'a') + "\x1A" + std::string(80, 'b');
  const std::string text = before + "\x1A" + std::string(60, 'c');
  for (int limit : {kDosDefaultHandles, kDosFirstHandle + 4}) {
    SCOPED_TRACE(limit == kDosDefaultHandles ? "the usual handle table" : "four handles");
    ResetPlatformForTest();
    DosSetHandleLimit(limit);
    WriteFileBytes(dir_.file("USERS/USER5.BBS"), text);
    StartNotices(config_);
    Notice(5);
    Notice(5, "15-Jun-94", "13:10");
    AppendTrailers(config_);
    EXPECT_EQ(User("USER5.BBS"), before + kEntry1258 + kEntry1310 + kTrailers);
  }
}

// The same for every notice of a big run at once: where the run began each
// file is kept for each of them.
TEST_F(NoticeTest, NoCutReachesIntoWhatTheRunWroteInAnyOfManyNotices) {
  const std::string before = std::string(100, 'a') + "\x1A" + std::string(80, 'b');
  const std::string text = before + "\x1A" + std::string(60, 'c');
  constexpr int32_t kNotices = 200;
  for (int32_t user = 1; user <= kNotices; ++user) {
    WriteFileBytes(dir_.file("USERS/USER" + std::to_string(user) + ".BBS"), text);
  }
  StartNotices(config_);
  for (int32_t user = 1; user <= kNotices; ++user) Notice(user);
  for (int32_t user = 1; user <= kNotices; ++user) Notice(user, "15-Jun-94", "13:10");
  AppendTrailers(config_);
  for (int32_t user = 1; user <= kNotices; ++user) {
    EXPECT_EQ(User("USER" + std::to_string(user) + ".BBS"), before + kEntry1258 + kEntry1310 + kTrailers) << user;
  }
}

TEST_F(NoticeTest, ReadOnlyNoticeFileIsLeftExactlyAsItWas) {
  const std::string precious = "precious\r\n\x1A";
  const std::string path = dir_.file("USERS/USER5.BBS");
  WriteFileBytes(path, precious);
  SetFileAgeDays(path, 3);  // even a stale one is not deleted
  SetReadOnly(path, true);
  Notice(5);
  AppendTrailers(config_);
  EXPECT_EQ(User("USER5.BBS"), precious);
  EXPECT_EQ(console_, kProgressUser5 + kUnableUser5);  // counts as absent, and is not written
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
}

TEST_F(NoticeTest, DirectoryNamedLikeANoticeIsPassedOver) {
  std::filesystem::create_directory(dir_.file("USERS/USER5.BBS"));
  WriteFileBytes(dir_.file("USERS/USER6.BBS"), "six\r\n");
  Notice(5);
  AppendTrailers(config_);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("USERS/USER5.BBS")));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("USERS/USER5.BBS")));
  EXPECT_EQ(console_, kProgressUser5 + kUnableUser5);
  EXPECT_EQ(User("USER6.BBS"), "six\r\n" + kTrailers);
}

TEST_F(NoticeTest, TrailersGoToEveryUserBbsFile) {
  struct Case {
    const char* name;
    bool gets;
  };
  const Case cases[] = {
      {"USERLIST.BBS", true}, {"user9.bbs", true},  {"User12.Bbs", true}, {"USER7.BBS", true},
      {"USER.TXT", false},    {"XUSER1.BBS", false}, {"USER1.BBX", false},
  };
  for (const Case& c : cases) WriteFileBytes(dir_.file(std::string("USERS/") + c.name), "x\r\n");
  AppendTrailers(config_);
  for (const Case& c : cases) {
    EXPECT_EQ(User(c.name), c.gets ? "x\r\n" + kTrailers : "x\r\n") << c.name;
  }
}

// A run with --new: the notice that gets entries has them in place of its
// pair, the pair at the end once; where the plan said the run would start
// writing is where it did; no other file is touched, pair or none.
TEST_F(NoticeTest, WithNewThePairMovesToTheEndOfTheNoticesWrittenOnly) {
  const std::string kept = "old notice\r\n" + kEntry1310;
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), kept + kTrailers + "\x1A");
  const std::map<std::string, std::string> untouched = {
      {"USER6.BBS", kept + kTrailers}, {"USER7.BBS", kept}, {"USERLIST.BBS", "list\r\n"}};
  for (const auto& [name, bytes] : untouched) WriteFileBytes(dir_.file("USERS/" + name), bytes);
  StartNotices(config_, true);
  RangeNotice planned;
  ASSERT_TRUE(PlanNoticeWrite(config_, 5, &planned));
  EXPECT_EQ(planned.DosName, "USERS\\USER5.BBS");
  EXPECT_EQ(planned.Offset, static_cast<int32_t>(kept.size()));
  EXPECT_NE(planned.FileId, 0u);
  // The plan writes nothing.
  EXPECT_EQ(User("USER5.BBS"), kept + kTrailers + "\x1A");
  Notice(5);
  Notice(5, "15-Jun-94", "13:10");
  EXPECT_EQ(RunFirstWrite(planned.DosName), planned.Offset);
  AppendTrailers(config_);
  EXPECT_EQ(User("USER5.BBS"), kept + kEntry1258 + kEntry1310 + kTrailers);
  for (const auto& [name, bytes] : untouched) EXPECT_EQ(User(name), bytes) << name;
}

// A notice named by the range record of a run that did not finish is cut
// back only when it is still the same file and longer than the offset.
TEST_F(NoticeTest, ANoticeIsCutBackOnlyWhenItIsTheSameFileAndLonger) {
  const std::string path = dir_.file("USERS/USER5.BBS");
  const std::string text = "kept\r\n" + kEntry1258;
  struct Case {
    const char* what;
    int32_t offset;
    bool sameId;
    bool knownId;
    std::string after;
  } cases[] = {
      {"the same file, longer", 6, true, true, "kept\r\n"},
      {"created by that run (no identity yet)", 0, true, false, ""},
      {"as long as the offset", static_cast<int32_t>(text.size()), true, true, text},
      {"shorter than the offset", static_cast<int32_t>(text.size()) + 10, true, true, text},
      {"another file under the name", 6, false, true, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(path, text);
    TextFile f;
    ASSERT_TRUE(TextOpenRead(f, "USERS\\USER5.BBS"));
    RangeNotice mark{"USERS\\USER5.BBS", 0, 0, c.offset};
    ASSERT_EQ(DosFileIdentity(f.Handle, &mark.Volume, &mark.FileId), kDosOk);
    TextClose(f);
    if (!c.sameId) mark.FileId += 1;
    if (!c.knownId) mark.Volume = mark.FileId = 0;
    EXPECT_EQ(CutNoticeBack(mark), c.after != text);
    EXPECT_EQ(ReadFileBytes(path), c.after);
  }
  std::filesystem::remove(path);
  EXPECT_FALSE(CutNoticeBack(RangeNotice{"USERS\\USER5.BBS", 0, 0, 0}));
}

TEST_F(NoticeTest, TrailerPassOverAMissingDirectoryDoesNothing) {
  // User files where a pass that lost its directory would find some: in the
  // current directory and in the usual one.
  WriteFileBytes(dir_.file("USER1.BBS"), "one\r\n");
  WriteFileBytes(dir_.file("USERS/USER2.BBS"), "two\r\n");
  const auto before = Tree();
  config_.UserFileDir = "NOWHERE\\";
  AppendTrailers(config_);
  EXPECT_EQ(Tree(), before);
}

TEST_F(NoticeTest, NoticeIntoAMissingDirectoryIsLost) {
  // The notice lands nowhere: not in a directory made for it, not in the
  // current one, not in a host file whose name holds the backslash.
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), "the usual one\r\n");
  const auto before = Tree();
  config_.UserFileDir = "NOWHERE\\";
  Notice(5);
  EXPECT_EQ(Tree(), before);
}

TEST_F(NoticeTest, FileExistsNeedsAFileThatOpensForWriting) {
  WriteFileBytes(dir_.file("USERS/NORMAL.BBS"), "x");
  WriteFileBytes(dir_.file("USERS/LOCKED.BBS"), "x");
  SetReadOnly(dir_.file("USERS/LOCKED.BBS"), true);
  std::filesystem::create_directory(dir_.file("USERS/SUB.BBS"));
  const std::pair<const char*, bool> cases[] = {
      {"USERS\\NORMAL.BBS", true}, {"users\\normal.bbs", true}, {"USERS\\LOCKED.BBS", false},
      {"USERS\\SUB.BBS", false},   {"USERS\\ABSENT.BBS", false}, {"NOWHERE\\X.BBS", false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(FileExists(path), exists) << path;
}

}  // namespace

#ifndef _WIN32
// A notice name that is a symbolic link is never written through, whatever
// the link points to: the run says so and goes on, the trailer pass passes
// it over, and the file it points to keeps its bytes.
TEST_F(NoticeTest, ANoticeThatIsASymbolicLinkIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    int targetAgeDays;  // -1: the link dangles
  };
  const Case cases[] = {
      {"to a file of an earlier day", 2},
      {"to a file of today", 0},
      {"dangling", -1},
  };
  const std::string secret = "fifty bytes of somebody else's file, kept as is.\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    std::filesystem::remove(dir_.file("SECRET"));
    if (c.targetAgeDays >= 0) {
      WriteFileBytes(dir_.file("SECRET"), secret);
      SetFileAgeDays(dir_.file("SECRET"), c.targetAgeDays);
    }
    std::filesystem::create_symlink(dir_.file("SECRET"), dir_.file("USERS/USER5.BBS"));
    EXPECT_FALSE(FileExists("USERS\\USER5.BBS"));
    console_.clear();
    Notice(5);
    AppendTrailers(config_);
    EXPECT_EQ(console_, kProgressUser5 + kUnableUser5);
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("USERS/USER5.BBS")));
    if (c.targetAgeDays >= 0) {
      EXPECT_EQ(ReadFileBytes(dir_.file("SECRET")), secret);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir_.file("SECRET")));
    }
  }
}

// Yesterday's notice under two spellings, the second unusable: the notice
// cannot be started afresh, so it is lost, and each spelling is left
// exactly as it was, without the trailer that would follow yesterday's text.
TEST_F(NoticeTest, ANoticeThatCannotBeStartedAfreshIsLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // the second spelling
  };
  const std::string yesterday = Head("JOHN") + kBuiltInLetter + kEntry1258 + kTrailers;
  const Case cases[] = {
      {"read-only",
       [&](const std::string& path) {
         WriteFileBytes(path, yesterday);
         SetFileAgeDays(path, 1);
         SetReadOnly(path, true);
       }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
      {"a dangling link", [&](const std::string& path) { std::filesystem::create_symlink(dir_.file("NOTHING"), path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatformForTest();
    for (const char* name : {"USERS/user5.bbs", "USERS/USER5.BBS"}) {
      if (std::filesystem::is_symlink(dir_.file(name)) || std::filesystem::exists(dir_.file(name))) {
        SetReadOnly(dir_.file(name), false);
        std::filesystem::remove(dir_.file(name));
      }
    }
    WriteFileBytes(dir_.file("USERS/USER5.BBS"), yesterday);
    SetFileAgeDays(dir_.file("USERS/USER5.BBS"), 1);
    c.make(dir_.file("USERS/user5.bbs"));
    // Each entry's kind, and the bytes of the regular files.
    const auto files = [&] {
      std::map<std::string, std::string> found;
      for (const auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) {
        const std::string name = e.path().filename().string();
        found[name] = e.is_symlink()        ? "<link>"
                      : e.is_regular_file() ? ReadFileBytes(e.path().string())
                                            : "<other>";
      }
      return found;
    };
    const auto before = files();
    console_.clear();
    StartNotices(config_);
    Notice(5);
    AppendTrailers(config_);
    EXPECT_EQ(console_, kProgressUser5 + kUnableUser5);
    EXPECT_EQ(files(), before);
  }
}

// A notice of an earlier day that shares its bytes with another name is
// not emptied in place: its name is deleted and a new file made, so the
// other name keeps what it held.
TEST_F(NoticeTest, AHardLinkedNoticeOfAnEarlierDayIsReplacedNotEmptied) {
  const std::string other = "another name for the same bytes\r\n";
  WriteFileBytes(dir_.file("OTHER"), other);
  SetFileAgeDays(dir_.file("OTHER"), 1);
  std::filesystem::create_hard_link(dir_.file("OTHER"), dir_.file("USERS/USER5.BBS"));
  Notice(5);
  EXPECT_EQ(ReadFileBytes(dir_.file("OTHER")), other);
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258);
  EXPECT_EQ(std::filesystem::hard_link_count(dir_.file("USERS/USER5.BBS")), 1u);
  EXPECT_EQ(console_, kProgressUser5);
}

// The same made between the run's look at the name and its open: the open
// file shows its other name, and the notice is decided again.
TEST_F(NoticeTest, AHardLinkSwappedInBeforeTheRestartIsNotEmptied) {
  const std::string other = "another name for the same bytes\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int ageDays;
  };
  const Case cases[] = {
      {"of an earlier day", other, 1},
      {"of today, holding nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.file("OTHER"), c.bytes);
    SetFileAgeDays(dir_.file("OTHER"), c.ageDays);
    WriteFileBytes(dir_.file("USERS/USER5.BBS"), c.bytes);
    SetFileAgeDays(dir_.file("USERS/USER5.BBS"), c.ageDays);
    console_.clear();
    FaultReset();
    FaultBeforeCall(DosService::Open, 1, [&] {
      std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
      std::filesystem::create_hard_link(dir_.file("OTHER"), dir_.file("USERS/USER5.BBS"));
    });
    Notice(5);
    FaultReset();
    EXPECT_EQ(ReadFileBytes(dir_.file("OTHER")), c.bytes);
    EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258);
    EXPECT_EQ(std::filesystem::hard_link_count(dir_.file("USERS/USER5.BBS")), 1u);
    EXPECT_EQ(console_, kProgressUser5);
  }
}

// Yesterday's notice under its own name, and today's under another spelling
// holding only an end mark: the old one is deleted and today's takes the
// heading, the letter and the entry, under its own spelling; no notice goes
// into a file that is no longer there.
TEST_F(NoticeTest, ANoticeStartedInAnotherSpellingEndsInThatFile) {
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), "yesterday\r\n");
  SetFileAgeDays(dir_.file("USERS/USER5.BBS"), 1);
  WriteFileBytes(dir_.file("USERS/user5.bbs"), "\x1A");
  StartNotices(config_);
  Notice(5);
  AppendTrailers(config_);
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) {
    files[e.path().filename().string()] = ReadFileBytes(e.path().string());
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"user5.bbs", Head("JOHN") + kBuiltInLetter + kEntry1258 + kTrailers}}));
  EXPECT_EQ(console_, kProgressUser5);
}

// Today's notice holding only an end mark, with a second name: it needs its
// heading, and is not emptied in place; the other name keeps its byte, and
// no handle is left open.
TEST_F(NoticeTest, AnEmptyNoticeOfTodayWithASecondNameIsReplaced) {
  WriteFileBytes(dir_.file("OTHER"), "\x1A");
  std::filesystem::create_hard_link(dir_.file("OTHER"), dir_.file("USERS/USER5.BBS"));
  Notice(5);
  EXPECT_EQ(DosOpenHandleCount(), 0);
  EXPECT_EQ(ReadFileBytes(dir_.file("OTHER")), "\x1A");
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258);
  EXPECT_EQ(std::filesystem::hard_link_count(dir_.file("USERS/USER5.BBS")), 1u);
  EXPECT_EQ(console_, kProgressUser5);
}

// Between the run's look at yesterday's notice and its restart, another
// program gives the notice's file a second name and renames a new file of
// an earlier day over the notice's name: the open file now has one name,
// but not the notice's. It is not emptied; the notice goes to the file the
// name now holds.
TEST_F(NoticeTest, AFileRenamedOverTheNoticeBeforeItsRestartKeepsTheOtherNamesBytes) {
  const std::string old = "yesterday's notice, now another name's\r\n";
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), old);
  SetFileAgeDays(dir_.file("USERS/USER5.BBS"), 1);
  FaultBeforeCall(DosService::Seek, 1, [&] {
    std::filesystem::create_hard_link(dir_.file("USERS/USER5.BBS"), dir_.file("OTHER"));
    WriteFileBytes(dir_.file("NEW"), "renamed over it\r\n");
    SetFileAgeDays(dir_.file("NEW"), 1);
    std::filesystem::rename(dir_.file("NEW"), dir_.file("USERS/USER5.BBS"));
  });
  Notice(5);
  FaultReset();
  EXPECT_EQ(ReadFileBytes(dir_.file("OTHER")), old);
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258);
  EXPECT_EQ(console_, kProgressUser5);
}

// The user-file directory swapped during a run, for a symbolic link or for
// another directory renamed onto its name: the run's notices, their
// restart and the trailer pass stay in the directory found at the start.
TEST_F(NoticeTest, TheUserFileDirectorySwappedMidRunIsNotFollowed) {
  struct Case {
    const char* what;
    bool link;  // a symbolic link put in its place, else a directory renamed onto it
  };
  for (const Case& c : {Case{"a symbolic link", true}, Case{"another directory renamed onto it", false}}) {
    SCOPED_TRACE(c.what);
    ResetPlatformForTest();
    std::filesystem::create_directory(dir_.file("ELSEWHERE"));
    WriteFileBytes(dir_.file("USERS/USER6.BBS"), "yesterday\r\n");
    SetFileAgeDays(dir_.file("USERS/USER6.BBS"), 1);
    WriteFileBytes(dir_.file("ELSEWHERE/USER6.BBS"), "elsewhere\r\n");
    SetFileAgeDays(dir_.file("ELSEWHERE/USER6.BBS"), 1);
    StartNotices(config_);
    Notice(5);
    std::filesystem::rename(dir_.file("USERS"), dir_.file("FOUND"));
    if (c.link) {
      std::filesystem::create_directory_symlink(dir_.file("ELSEWHERE"), dir_.file("USERS"));
    } else {
      std::filesystem::rename(dir_.file("ELSEWHERE"), dir_.file("USERS"));
    }
    Notice(6);
    Notice(7);
    AppendTrailers(config_);
    const std::string fresh = Head("JOHN") + kBuiltInLetter + kEntry1258 + kTrailers;
    EXPECT_EQ(ReadFileBytes(dir_.file("FOUND/USER5.BBS")), fresh);
    EXPECT_EQ(ReadFileBytes(dir_.file("FOUND/USER6.BBS")), fresh);
    EXPECT_EQ(ReadFileBytes(dir_.file("FOUND/USER7.BBS")), fresh);
    std::map<std::string, std::string> swappedIn;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) {
      swappedIn[e.path().filename().string()] = ReadFileBytes(e.path().string());
    }
    EXPECT_EQ(swappedIn, (std::map<std::string, std::string>{{"USER6.BBS", "elsewhere\r\n"}}));
    if (std::filesystem::is_symlink(dir_.file("USERS"))) std::filesystem::remove(dir_.file("USERS"));
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::remove_all(dir_.file("FOUND"));
    std::filesystem::create_directory(dir_.file("USERS"));
  }
}

// Line 3 in one case, two directories on disk that differ only in case:
// the notices, the restart and the trailer pass all use one of them.
TEST_F(NoticeTest, TheUserFileDirectoryIsOneDirectory) {
  std::filesystem::create_directory(dir_.file("users"));
  WriteFileBytes(dir_.file("users/USER5.BBS"), "lower\r\n");
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), "upper\r\n");
  SetFileAgeDays(dir_.file("USERS/USER5.BBS"), 1);
  SetFileAgeDays(dir_.file("users/USER5.BBS"), 1);
  config_.UserFileDir = "users\\";
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "directory pinned for the run" : "directory not pinned");
    ResetPlatformForTest();
    if (pinned) PinNoticeDirectory(config_);
    Notice(5);
    AppendTrailers(config_);
  }
  EXPECT_EQ(ReadFileBytes(dir_.file("users/USER5.BBS")), "lower\r\n");
  EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1258 + kTrailers + kEntry1258 + kTrailers);
}
#endif

// A notice of today that cannot take its entry says so, with the path as a
// progress line shows it, but without a progress line: nothing was started.
TEST_F(NoticeTest, AFailedAppendIsSaidAloud) {
  struct Case {
    const char* what;
    DosService service;
  };
  // Each from its first call on: the look reads the tail as the cut does.
  const Case cases[] = {
      {"the write fails", DosService::Write},
      {"the cut at the end mark fails", DosService::Seek},
  };
  const std::string today = "today\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.file("USERS/USER5.BBS"), today);
    console_.clear();
    FaultReset();
    FaultFailFrom(c.service, 1, 5);
    Notice(5);
    FaultReset();
    EXPECT_EQ(console_, kUnableUser5);
    EXPECT_EQ(User("USER5.BBS"), today);
  }
}

// The sysop's letter under the lowest handle limit at which a notice can be
// written: read before the notice's file is opened, it is not swapped for
// the built-in one, whatever the notice finds.
TEST_F(NoticeTest, TheSysopsLetterIsUsedWithOneHandleToSpare) {
  struct Case {
    const char* what;
    int ageDays;  // -1: no notice yet
    std::string bytes;
  };
  const Case cases[] = {
      {"no notice yet", -1, ""},
      {"yesterday's notice", 1, "yesterday\r\n"},
      {"today's notice holding only an end mark", 0, "\x1A"},
  };
  WriteFileBytes(dir_.file("LOSTLINE.MSG"), "Dear caller,\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatformForTest();
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    if (c.ageDays >= 0) {
      WriteFileBytes(dir_.file("USERS/USER5.BBS"), c.bytes);
      SetFileAgeDays(dir_.file("USERS/USER5.BBS"), c.ageDays);
    }
    DosSetHandleLimit(kDosFirstHandle + 1);
    console_.clear();
    StartNotices(config_);
    Notice(5);
    EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + "Dear caller,\r\n" + kEntry1258);
    EXPECT_EQ(console_, kProgressUser5);
  }
  DosSetHandleLimit(kDosDefaultHandles);
}

// A notice the run could not start (a full disk) is left empty, the trailer
// pass passes over it, and the next run starts it afresh with its heading.
TEST_F(NoticeTest, ANoticeCutShortIsStartedAfreshByTheNextRun) {
  struct Case {
    const char* what;
    int ageDays;  // -1: no notice yet
  };
  for (const Case& c : {Case{"a new notice", -1}, Case{"yesterday's started afresh in place", 1}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.file("USERS/USER5.BBS"));
    if (c.ageDays >= 0) {
      WriteFileBytes(dir_.file("USERS/USER5.BBS"), "yesterday\r\n");
      SetFileAgeDays(dir_.file("USERS/USER5.BBS"), c.ageDays);
    }
    console_.clear();
    const int lostBefore = LostNotices();
    StartNotices(config_);
    FaultDiskFullFrom(1);
    Notice(5);
    FaultReset();
    AppendTrailers(config_);
    EXPECT_EQ(console_, kProgressUser5 + kUnableUser5);
    EXPECT_EQ(LostNotices(), lostBefore + 1);
    EXPECT_EQ(User("USER5.BBS"), "");
    StartNotices(config_);
    Notice(5, "15-Jun-94", "13:10");
    AppendTrailers(config_);
    EXPECT_EQ(User("USER5.BBS"), Head("JOHN") + kBuiltInLetter + kEntry1310 + kTrailers);
  }
}

// Each state a notice's name may find, crossed with one surprise before
// each DOS call of its writing (the name vanishes, a file appears, the date
// changes, a delete is refused): the notice ends written whole or lost with
// "Unable to write", counted once; no handle stays open, and no other
// name's bytes change.
TEST_F(NoticeTest, ASurpriseAtAnyStepLeavesTheNoticeWholeOrSaidLost) {
  const std::string today = "today\r\n", old = "old\r\n", sneaked = "sneaked in\r\n";
  struct State {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // name in USERS, age in days (text by age)
    bool otherName = false;  // USERS/USER5.BBS shares its bytes with OTHER
  };
  std::vector<State> states = {
      {"none", {}},
      {"today's with text", {{"USER5.BBS", 0}}},
      {"today's holding only an end mark", {{"USER5.BBS", -1}}},
      {"yesterday's", {{"USER5.BBS", 1}}},
  };
#ifndef _WIN32
  states.push_back({"yesterday's under another spelling", {{"user5.bbs", 1}}});
  states.push_back({"yesterday's with a second name", {{"USER5.BBS", 1}}, true});
#endif
  const auto spellings = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) {
      if (TextUpper(e.path().filename().string()) == "USER5.BBS") names.push_back(e.path().string());
    }
    return names;
  };
  struct Surprise {
    const char* what;
    std::function<void()> act;  // before the k-th call; null: a refused delete
  };
  const Surprise surprises[] = {
      // Moved away, so that a notice written before it went is seen there.
      {"the name vanishes", [&] {
         for (const std::string& n : spellings()) std::filesystem::rename(n, dir_.file("GONE"));
       }},
      {"a file appears",
       [&] {
         if (spellings().empty()) WriteFileBytes(dir_.file("USERS/USER5.BBS"), sneaked);
       }},
      {"the date turns to an earlier day", [&] { for (const std::string& n : spellings()) SetFileAgeDays(n, 2); }},
      {"the date turns to today", [&] { for (const std::string& n : spellings()) SetFileAgeDays(n, 0); }},
      {"a delete is refused", nullptr},
  };
  const std::string outside = "another name's bytes\r\n";
  const std::string fresh = Head("JOHN") + kBuiltInLetter + kEntry1258;
  const auto shape = [&](const State& s) {
    ResetPlatformForTest();
    std::filesystem::remove_all(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("USERS"));
    std::filesystem::remove(dir_.file("OTHER"));
    std::filesystem::remove(dir_.file("GONE"));
    WriteFileBytes(dir_.file("OUTSIDE"), outside);
    for (const auto& [name, age] : s.files) {
      WriteFileBytes(dir_.file("USERS/" + name), age < 0 ? "\x1A" : age == 0 ? today : old);
      SetFileAgeDays(dir_.file("USERS/" + name), age < 0 ? 0 : age);
    }
    if (s.otherName) std::filesystem::create_hard_link(dir_.file("USERS/USER5.BBS"), dir_.file("OTHER"));
    console_.clear();
  };
  for (const State& s : states) {
    shape(s);
    FaultReset();
    Notice(5);
    const long calls = FaultCallCount(DosService::Any);
    for (const Surprise& surprise : surprises) {
      for (long k = 1; k <= (surprise.act ? calls : 1); ++k) {
        SCOPED_TRACE(std::string(s.what) + ", " + surprise.what + " before call " + std::to_string(k));
        shape(s);
        const std::string otherBefore = s.otherName ? ReadFileBytes(dir_.file("OTHER")) : "";
        const int lostBefore = LostNotices();
        FaultReset();
        if (surprise.act) {
          FaultBeforeCall(DosService::Any, k, surprise.act);
        } else {
          FaultFailCall(DosService::Delete, 1, 5);
        }
        Notice(5);
        FaultReset();
        EXPECT_EQ(TakeIoResult(), 0);
        EXPECT_EQ(DosOpenHandleCount(), 0);
        EXPECT_EQ(ReadFileBytes(dir_.file("OUTSIDE")), outside);
        // Never emptied nor cut; made today's, or undeletable, a file with
        // text takes the entry after it, whatever its names.
        const std::string otherNow = s.otherName ? ReadFileBytes(dir_.file("OTHER")) : "";
        EXPECT_TRUE(otherNow == otherBefore || otherNow == otherBefore + kEntry1258) << otherNow;
        const bool lost = console_.find(kUnableUser5) != std::string::npos;
        EXPECT_EQ(LostNotices(), lostBefore + (lost ? 1 : 0));
        if (lost) continue;
        // Written whole: one spelling holds the entry (or the file it was
        // in when it was moved away), after a heading of its own or after
        // text that was there.
        std::vector<std::string> names = spellings();
        if (std::filesystem::exists(dir_.file("GONE"))) names.push_back(dir_.file("GONE"));
        std::size_t holding = 0;
        for (const std::string& name : names) {
          const std::string bytes = ReadFileBytes(name);
          if (bytes.find(kEntry1258) == std::string::npos) continue;
          ++holding;
          EXPECT_TRUE(bytes == fresh || bytes == today + kEntry1258 || bytes == old + kEntry1258 ||
                      bytes == sneaked + kEntry1258)
              << bytes;
          EXPECT_EQ(console_, bytes == fresh ? kProgressUser5 : "");
        }
        EXPECT_EQ(holding, 1u);
      }
    }
  }
}

// The command line of the built program: the options, and --check side by
// side with a real run on the same boards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/activity_log.h"
#include "tests/support/board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/platform_fixture.h"
#include "tools/fixture/fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace {

// The current directory as the host names it: where a run looks for its
// configuration.
std::string HostCurrentDirName() { return std::filesystem::current_path().string(); }

// The day of every call on these boards.
const std::string kDay = "21-DEC-26";

class CommandLineTest : public PlatformTest {
 public:  // the case tables shape the board
  void SetUp() override {
    PlatformTest::SetUp();
    ResetBoard();
  }

  // A board with two users and one dropped carrier, its database not yet
  // written.
  void ResetBoard() {
    // One test resets the board many times in the same directory, and a case may have left
    // read-only files behind. They are made writable first so that the removal below does not
    // depend on how the host treats such files.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      SetReadOnly(e.path().string(), false);
    }
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove_all(e.path());
    MakeBoard(dir_.path());
    db_ = BoardDb();
    // The order gives the user numbers: John is record 1 and Mary record 2, so their notices are
    // USER1.BBS and USER2.BBS. Mary logs off in the log below, which leaves John's carrier as the
    // one drop.
    db_.users = {FixtureUser{"JOHN SMITH"}, FixtureUser{"MARY JONES"}};
    WriteLog({StartLine("14:02", "JOHN SMITH", kDay), DropLine("14:31", 9), StartLine("15:00", "MARY JONES", kDay),
              LogoffLine("15:20")});
  }

  // The board with three dropped carriers, John's twice, its database
  // written.
  void ResetThreeDropBoard() {
    ResetBoard();
    // User 1 gets two entries, 14:31 and 16:10, and user 2 gets one, 15:20, so the reports speak
    // of 3 notices. John's second entry meets the file his first one has just started or added to.
    WriteLog({StartLine("14:02", "JOHN SMITH", kDay), DropLine("14:31", 9), StartLine("15:00", "MARY JONES", kDay),
              DropLine("15:20", 9), StartLine("16:00", "JOHN SMITH", kDay), DropLine("16:10", 9)});
    WriteDb();
  }

  void WriteConfig(const std::string& userDir, const std::string& dbDir, const std::string& log = "ACTIVITY.LOG") {
    WriteFileBytes(dir_.file("lostline.cfg"), BoardConfig(userDir, dbDir, log));
  }
  void WriteLog(const std::vector<std::string>& lines) {
    WriteFileBytes(dir_.file("ACTIVITY.LOG"), CrlfLines(lines));
  }
  void WriteDb() { WriteFixtureDb(db_, dir_.file("DB/allusers")); }
  // A journal of one header state and its end record.
  void WriteJournal() {
    DialogBuilder d;
    d.Header(0, HeaderImage(2, 1, static_cast<int32_t>(db_.users.size()), db_.recLen, 1, 0, 0), 0).End();
    WriteFileBytes(dir_.file("DB/allusers.DIA"), d.bytes);
  }
  ProgramResult Lostline(const std::vector<std::string>& args) {
#ifndef _WIN32
    if (asNobody_) return AsNobody(LostlineBinary(), args);
#endif
    return RunProgram(LostlineBinary(), args, dir_.path());
  }
  // A real run; a failed open is not retried with pauses.
  ProgramResult RealRun() {
#ifndef _WIN32
    if (asNobody_) return AsNobody(FaultyBinary(), {"--no-delay"});
#endif
    return RunProgram(FaultyBinary(), {"--no-delay"}, dir_.path());
  }

#ifndef _WIN32
  // Empty when this host lets the tests run the program as the ordinary
  // account nobody; else why not.
  std::string WhyNotAsNobody() {
    if (geteuid() != 0 || !std::filesystem::exists(kSetpriv)) return "needs root and setpriv to run as nobody";
    if (AsNobody("/bin/true", {}).exitCode != 0) return "setpriv cannot switch to nobody here";
    if (AsNobody(LostlineBinary(), {"--version"}).exitCode != 0) return "nobody cannot run " + LostlineBinary();
    return "";
  }
  ProgramResult AsNobody(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", binary};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kSetpriv, all, dir_.path());
  }
  // The board is nobody's to read; the database also to write (a run
  // closes it); the user-file directory is root's alone, and every file in
  // it nobody's to write.
  void OpenBoardToNobody() {
    using std::filesystem::perms;
    std::filesystem::permissions(dir_.path(), perms::all);
    std::filesystem::permissions(dir_.file("DB"), perms::all);
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("DB"))) {
      if (e.is_regular_file() && !e.is_symlink()) {
        std::filesystem::permissions(e.path(), perms::owner_all | perms::group_all | perms::others_read |
                                                   perms::others_write);
      }
    }
    std::filesystem::permissions(dir_.file("USERS"), perms::owner_all | perms::group_read | perms::group_exec |
                                                         perms::others_read | perms::others_exec);
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) {
      if (e.is_regular_file() && !e.is_symlink() &&
          (e.status().permissions() & perms::owner_write) != perms::none) {
        std::filesystem::permissions(e.path(), perms::others_write, std::filesystem::perm_options::add);
      }
    }
    for (const std::string& d : keptFromNobody_) {
      std::filesystem::permissions(dir_.file(d), perms::owner_all | perms::group_read | perms::group_exec |
                                                     perms::others_read | perms::others_exec);
    }
  }
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
#else
  std::string WhyNotAsNobody() { return "Windows has no account to switch to here"; }
#endif
  bool asNobody_ = false;
  // Directories OpenBoardToNobody leaves root's alone, for a case that shows
  // what an account that may not write there meets.
  std::vector<std::string> keptFromNobody_;

  // The check, and a real run, as nobody or as this account.
  ProgramResult CheckAs(bool nobody) {
    // The flag is put back after the call, so a test can mix accounts: after CheckAs(true) a plain
    // Lostline call runs again as whatever was set before.
    const bool was = asNobody_;
    asNobody_ = nobody;
    ProgramResult r = Lostline({"--check"});
    asNobody_ = was;
    return r;
  }
  ProgramResult RealRunAs(bool nobody) {
    const bool was = asNobody_;
    asNobody_ = nobody;
    ProgramResult r = RealRun();
    asNobody_ = was;
    return r;
  }

  ScratchDir dir_;
  FixtureDb db_;
};

TEST_F(CommandLineTest, OptionsAnswerWithoutTouchingTheBoard) {
  WriteDb();
  const std::string help = "Usage: lostline [--new] [--check]\n       lostline --help | --version\n";
  const std::string version = std::string("lostline ") + LOSTLINE_VERSION + "\n";
  const auto refusal = [](const std::string& first) {
    return first + "\nTry 'lostline --help' for the options.\n";
  };
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStart;  // standard output begins with this
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"/?"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"--bogus"}, 2, "", refusal("lostline: unknown option '--bogus'")},
      {{"--HELP"}, 2, "", refusal("lostline: unknown option '--HELP'")},
      {{"check"}, 2, "", refusal("lostline: unknown option 'check'")},
      {{""}, 2, "", refusal("lostline: unknown option ''")},
      {{"--help", "--check"}, 2, "", refusal("lostline: one option at a time; '--check' is one too many")},
      {{"--check", "now"}, 2, "", refusal("lostline: one option at a time; 'now' is one too many")},
      // --new goes with a run or a check only, and once.
      {{"--help", "--new"}, 2, "", refusal("lostline: one option at a time; '--new' is one too many")},
      {{"--new", "--version"}, 2, "", refusal("lostline: one option at a time; '--version' is one too many")},
      {{"--new", "--new"}, 2, "", refusal("lostline: one option at a time; '--new' is one too many")},
      {{"--new", "--check", "--new"}, 2, "", refusal("lostline: one option at a time; '--new' is one too many")},
  };
  // The board has a dropped carrier: any run would write a notice.
  const auto before = SnapshotTree(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProgramResult r = Lostline(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(SnapshotTree(dir_.path()), before);
  }
  EXPECT_EQ(Lostline({"--version"}).out, version);  // one line, nothing else
  // The help points to the documents where this host's install puts them:
  // beside the program from the Windows zip, the manual and the install
  // prefix's documentation directory elsewhere (which prefix: the package
  // step installs into two).
  const std::string usage = Lostline({"--help"}).out;
#ifdef _WIN32
  const std::vector<std::string> shown = {"lostline.txt", "README.md, in the folder of\nlostline.exe."};
  const std::vector<std::string> absent = {"man ", "/usr/"};
#else
  // man finds a page only under its own prefixes: the help names the path.
  const std::vector<std::string> shown = {"README.md"};
  const std::vector<std::string> absent = {"lostline.txt", "lostline.exe", "man lostline"};
  EXPECT_TRUE(std::regex_search(usage, std::regex("\nMore in the manual page \\(man -l /[^ \n]*/man1/lostline\\.1(\\.gz)?\\)\n"
                                                  "and in README\\.md in /[^ \n]*share/doc/lostline\\.\n$")))
      << usage;
#endif
  for (const char* word : {"--check", "lostline.cfg"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  for (const std::string& word : shown) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  for (const std::string& word : absent) {
    EXPECT_EQ(usage.find(word), std::string::npos) << word;
  }
}

TEST_F(CommandLineTest, CheckWritesNothingAndForeseesTheRun) {
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;  // before the database is written
    std::function<void(CommandLineTest&)> after;  // on the written board
    int exitCode;
    std::vector<std::string> shown;  // lines of the report, whole or in part
  };
  const auto journal = [](CommandLineTest& t) {
    DialogBuilder d;
    d.Header(0, HeaderImage(2, 1, static_cast<int32_t>(t.db_.users.size()), t.db_.recLen, 1, 0, 0), 0).End();
    WriteFileBytes(t.dir_.file("DB/allusers.DIA"), d.bytes);
  };
  const Case cases[] = {
      {"sound board with notices of today and yesterday", nullptr,
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/USER1.BBS"), "old\r\n");
         SetFileAgeDays(t.dir_.file("USERS/USER1.BBS"), 1);
         WriteFileBytes(t.dir_.file("USERS/USER2.BBS"), "today\r\n\x1A");
       },
       0,
       {"  open:           would succeed", "USERS\\USER1.BBS is from an earlier day and would be started afresh",
        "A real run would go through."}},
      {"left-over journal", nullptr, journal, 0,
       {"DB/allusers.DIA is waiting, 39 bytes: 1 complete record, ends with the end record; the open replays and "
        "deletes it",
        "user 1, USERS\\USER1.BBS would be started afresh"}},
      {"index marked suspect", [](CommandLineTest& t) { t.db_.indexSuspect = 1; }, journal, 1,
       {"  IndexSuspect:   1", "(not read: the open stops before the replay)",
        "  open:           would fail: engine code 10010 Index file probably corrupt",
        "not looked up, the database would not open",
        "A real run would stop at the database open with \"Files could not be opened. Program aborting. \": "
        "engine code 10010 Index file probably corrupt."}},
      {"missing index file", nullptr, [](CommandLineTest& t) { std::filesystem::remove(t.dir_.file("DB/allusers.IX")); },
       1,
       {"DB/allusers.IX: missing",
        "  open:           would fail: the index file DB/allusers.IX is missing (engine code 10010 Index file "
        "probably corrupt)\n",
        "Program aborting. \": the index file DB/allusers.IX is missing (engine code 10010 Index file probably "
        "corrupt).\n"}},
      {"missing data file", nullptr, [](CommandLineTest& t) { std::filesystem::remove(t.dir_.file("DB/allusers.DAT")); },
       1,
       {"DB/allusers.DAT: missing",
        "  open:           would fail: the data file DB/allusers.DAT is missing (engine code 9903 File not found)\n"}},
      {"read-only database", nullptr,
       [](CommandLineTest& t) {
         SetReadOnly(t.dir_.file("DB/allusers.DAT"), true);
         SetReadOnly(t.dir_.file("DB/allusers.IX"), true);
       },
       1,
       {"  record length:  64 bytes",
        "would fail: the data file DB/allusers.DAT is read-only: a run opens the database for reading and "
        "writing, as the BBS does, so the account that runs it must be able to write it\n"}},
      {"read-only index file", nullptr, [](CommandLineTest& t) { SetReadOnly(t.dir_.file("DB/allusers.IX"), true); },
       1,
       {"would fail: the index file DB/allusers.IX is read-only: a run opens the database for reading and "
        "writing, as the BBS does, so the account that runs it must be able to write it\n"}},
      {"read-only journal", nullptr,
       [&journal](CommandLineTest& t) {
         journal(t);
         SetReadOnly(t.dir_.file("DB/allusers.DIA"), true);
       },
       1,
       {"would fail: the journal DB/allusers.DIA is read-only: a run must write it to replay and remove it\n"}},
      {"key count with upper bytes set", nullptr,
       [](CommandLineTest& t) {
         std::string data = ReadFileBytes(t.dir_.file("DB/allusers.DAT"));
         data[18] = '\x01';  // 65537: the open reads byte 16 alone, 1 key
         WriteFileBytes(t.dir_.file("DB/allusers.DAT"), data);
       },
       0,
       {"  keys:           1\n"
        "                  the key count's upper bytes are not 0 (bytes 16 to 19: 01 00 01 00, 65537): the open "
        "reads 1 key and the close will write 1\n"}},
      {"record too long for the buffer", [](CommandLineTest& t) { t.db_.recLen = 4871; }, nullptr, 1,
       {"would fail: engine code 10020 Record length less than 21 or more than 2147483647 bytes (the record "
        "length 4871 is outside the 5 to 4870 bytes LOSTLINE can use)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBoard();
    if (c.shape) c.shape(*this);
    WriteDb();
    if (c.after) c.after(*this);

    const auto before = SnapshotTree(dir_.path());
    const ProgramResult check = Lostline({"--check"});
    EXPECT_EQ(SnapshotTree(dir_.path()), before);
    EXPECT_EQ(check.exitCode, c.exitCode);
    EXPECT_EQ(check.err, "");
    for (const std::string& line : c.shown) EXPECT_NE(check.out.find(line), std::string::npos) << line;

    // The run itself stops exactly when the check says it would.
    const auto usersBefore = SnapshotTree(dir_.file("USERS"));
    const ProgramResult run = RealRun();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out == "Files could not be opened. Program aborting. \n", c.exitCode == 1) << run.out;
    EXPECT_EQ(SnapshotTree(dir_.file("USERS")) == usersBefore, c.exitCode == 1);
  }
  EXPECT_NE(Lostline({"--check"}).out.find("Configuration: lostline.cfg\n"), std::string::npos);
}

// What --check says of every dropped carrier, against what a real run then
// writes on the same board.
TEST_F(CommandLineTest, CheckGivesTheUserNumbersAndNoticesOfARealRun) {
  // The place in this list is the user number: ALICE WEST is 1 and 3, CAROL KING 4, DAN READ 5,
  // ERIN DUP 6 and 7. The report below must choose 1 and 6, the first record with the name, even
  // though Alice's first is a deleted one.
  db_.users = {FixtureUser{"ALICE WEST", -1}, FixtureUser{"Bob Stone"}, FixtureUser{"ALICE WEST"},
               FixtureUser{"CAROL KING"}, FixtureUser{"DAN READ"}, FixtureUser{"ERIN DUP"}, FixtureUser{"ERIN DUP"}};
  // The loop adds 1226 users, numbers 8 to 1233, to the seven above. LATE COMER therefore becomes
  // record 1234, and the notice name is tested with a four-digit number.
  for (int i = 8; i < 1234; ++i) db_.users.push_back(FixtureUser{"USER " + std::to_string(i)});
  db_.users.push_back(FixtureUser{"LATE COMER"});
  WriteDb();
  WriteLog({StartLine("09:00", "ALICE WEST", kDay), DropLine("09:05", 9),      // deleted record 1 holds the name
            StartLine("09:10", "BOB STONE", kDay), DropLine("09:15", 9),       // the case differs: nobody
            StartLine("09:20", "CAROL KING", kDay), DropLine("09:25", 9),      // today's notice: appended to
            StartLine("09:30", "DAN READ", kDay), DropLine("09:35", 9),        // read-only notice: lost
            StartLine("09:40", "ERIN DUP", kDay), DropLine("09:45", 9),        // the lower record wins
            StartLine("09:50", "ERIN DUP", kDay), LogoffLine("09:55"),      // no drop
            StartLine("10:00", "LATE COMER", kDay), DropLine("10:01", 9),      // four digits
            StartLine("10:10", "NO\x1B" "c BODY", kDay), DropLine("10:11", 9),  // unknown, with an escape
            StartLine("10:20", "ALICE WEST", kDay), DropLine("10:25", 9),      // started this run: appended to
            StartLine("10:30", "ERIN DUP", kDay)});                         // still open at the end
  WriteFileBytes(dir_.file("USERS/USER4.BBS"), "today\r\n");
  WriteFileBytes(dir_.file("USERS/USER5.BBS"), "kept\r\n");
  SetReadOnly(dir_.file("USERS/USER5.BBS"), true);

  const ProgramResult check = Lostline({"--check"});
  // The read-only notice is lost: the check says so and fails.
  ASSERT_EQ(check.exitCode, 1) << check.out;
  // Of the 8 dropped carriers, BOB STONE and the caller with the escape match no record, which
  // leaves 6 notices. DAN READ's file is read-only, so 1 of those 6 is lost.
  EXPECT_NE(check.out.find("\nA real run would go through, but 1 of 6 notices would be lost.\n"), std::string::npos)
      << check.out;
  // A raw escape from the log could act as a command to the terminal that shows the report. It
  // must come out as a visible character instead, here the left arrow.
  EXPECT_EQ(check.out.find('\x1B'), std::string::npos);
  // The literal is split in two because a hexadecimal escape takes in all the hex digits that
  // follow, and the "c" would be read as part of it.
  EXPECT_NE(check.out.find("NO\xE2\x86\x90" "c BODY: no record names this caller, no notice"), std::string::npos);
  EXPECT_NE(check.out.find(": 10 calls, 8 dropped carriers\n"), std::string::npos) << check.out;

  // Per dropped carrier: the user number, and the notice's fate.
  const std::regex entry(R"(\n  (\d\d:\d\d) 21-DEC-26  [^:\n]*: user (\d+), (\S+) ([^\n]*))");
  std::vector<std::string> fresh;
  std::map<int, int> entries;  // user -> entries a run writes
  std::vector<std::string> said;
  // The pattern asks for ": user" and a number after the name, so the lines of callers without a
  // record are passed over. Its groups are the time, the user number, the notice's path and the
  // fate.
  for (std::sregex_iterator it(check.out.begin(), check.out.end(), entry), end; it != end; ++it) {
    const int user = std::stoi((*it)[2]);
    const std::string fate = (*it)[4];
    said.push_back((*it)[1].str() + " " + std::to_string(user) + " " + fate);
    if (fate.find("started afresh") != std::string::npos) fresh.push_back((*it)[3]);
    // Lost entries are not counted, because the map is compared below with what the files really
    // hold. User 1 comes to 2 here: the entry that starts the file at 09:05 and the one appended
    // at 10:25.
    if (fate.find("lost") == std::string::npos) ++entries[user];
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "09:05 1 would be started afresh",
                      "09:25 4 would be appended to",
                      "09:35 5 would be lost: it is read-only",
                      "09:45 6 would be started afresh",
                      "10:01 1234 would be started afresh",
                      "10:25 1 would be appended to",
                  }));

  const auto usersBefore = SnapshotTree(dir_.file("USERS"));
  // Without an option the built program does a real run, so forecast and result come from the same
  // binary in this test.
  const ProgramResult run = Lostline({});
  ASSERT_EQ(run.exitCode, 0);
  // Every notice started afresh shows one progress line, in the same order.
  std::vector<std::string> progress;
  // The spelling and the three blanks are the program's own output. Changing them here alone would
  // leave the list of progress lines empty.
  const std::regex writeing(R"(Writeing   (\S+))");
  for (std::sregex_iterator it(run.out.begin(), run.out.end(), writeing), end; it != end; ++it) {
    progress.push_back((*it)[1]);
  }
  // The read-only notice gets a progress line as well, although nothing is written to it. The
  // check calls it lost and not started afresh, so it is taken out before the two lists are
  // compared.
  progress.erase(std::remove(progress.begin(), progress.end(), "USERS\\USER5.BBS"), progress.end());
  EXPECT_EQ(progress, fresh);
  // Each notice holds as many entries as the check foresaw; the read-only
  // one is left as it was.
  for (const auto& [user, count] : entries) {
    const std::string notice = ReadFileBytes(dir_.file("USERS/USER" + std::to_string(user) + ".BBS"));
    std::size_t found = 0;
    for (std::size_t at = notice.find("Dropped carrier at"); at != std::string::npos;
         at = notice.find("Dropped carrier at", at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, static_cast<std::size_t>(count)) << "user " << user;
  }
  EXPECT_EQ(SnapshotTree(dir_.file("USERS")).at("USER5.BBS"), usersBefore.at("USER5.BBS"));
  std::vector<std::string> names;
  // A directory gives its entries in no fixed order, hence the sort. It goes by characters, which
  // puts USER1234.BBS before USER4.BBS. The list also shows that no file appeared for record 2, 3
  // or 7.
  for (auto& e : std::filesystem::directory_iterator(dir_.file("USERS"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"USER1.BBS", "USER1234.BBS", "USER4.BBS", "USER5.BBS", "USER6.BBS"}));
}

TEST_F(CommandLineTest, CheckNamesTheStopOfTheRunAndItsCause) {
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;
    std::string runLine;  // the line a real run stops with
    std::vector<std::string> shown;
    std::string cause;    // what the run's pointer to the check names
  };
  // The configuration as Notepad saves it "Unicode": UTF-16, little-endian,
  // with its mark.
  const auto utf16 = [](const std::string& text) {
    std::string wide = "\xFF\xFE";
    for (char c : text) wide += std::string(1, c) + '\0';
    return wide;
  };
  const Case cases[] = {
      {"no configuration file", [](CommandLineTest& t) { std::filesystem::remove(t.dir_.file("lostline.cfg")); },
       "Unable to open LOSTLINE.CFG",
       {"Configuration: lostline.cfg -> lostline.cfg: missing\n  looked for in the current directory, " +
            HostCurrentDirName() + "\n",
        "\"Unable to open LOSTLINE.CFG\": there is no lostline.cfg in the current directory, " +
            HostCurrentDirName() + ".\n"},
       ""},
      {"missing activity log", [](CommandLineTest& t) { t.WriteConfig("USERS", "DB", "LOGS\\NONE.LOG"); },
       "Unable to open ACTIVITY.xxx",
       {"  line 4, activity log:         \"LOGS\\NONE.LOG\" -> the directory LOGS is missing\n",
        "\"Unable to open ACTIVITY.xxx\": the activity log of line 4 cannot be opened for reading: the directory LOGS "
        "is missing.\n"},
       "the directory LOGS is missing"},
      {"activity log is a directory", [](CommandLineTest& t) { t.WriteConfig("USERS", "DB", "USERS"); },
       "Unable to open ACTIVITY.xxx", {"\"USERS\" -> USERS: a directory, not a file"}, ""},
      {"database directory missing", [](CommandLineTest& t) { t.WriteConfig("USERS", "NODB"); },
       "Files could not be opened. Program aborting. ",
       {"  line 5, database directory:   \"NODB\" -> NODB: missing",
        "  open:           would fail: the database directory NODB is missing (engine code 9903 File not found)\n",
        "Program aborting. \": the database directory NODB is missing (engine code 9903 File not found).\n"},
       "the directory NODB is missing"},
      {"configuration saved as UTF-16",
       [&utf16](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("lostline.cfg"), utf16(BoardConfig("USERS", "DB")));
       },
       "Unable to open ACTIVITY.xxx",
       {"  warning:                      lostline.cfg is saved as UTF-16 (Notepad's \"Unicode\"), which a run "
        "cannot read: save it as ANSI or UTF-8\n"},
       ""},
#ifndef _WIN32  // Windows names a missing directory on the way no differently
      {"a directory on the way to the database missing", [](CommandLineTest& t) { t.WriteConfig("USERS", "NO\\DB"); },
       "Files could not be opened. Program aborting. ",
       {"  line 5, database directory:   \"NO\\DB\" -> the directory NO is missing\n",
        "  open:           would fail: the directory NO is missing (engine code 9903 File not found)\n"},
       "the directory NO is missing"},
      {"database directory a file", [](CommandLineTest& t) { t.WriteConfig("USERS", "ACTIVITY.LOG"); },
       "Files could not be opened. Program aborting. ",
       {"  open:           would fail: the database directory ACTIVITY.LOG is not a directory (engine code 9903 "
        "File not found)\n"},
       "ACTIVITY.LOG is not a directory"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetBoard();
    WriteDb();
    c.shape(*this);
    const auto before = SnapshotTree(dir_.path());
    const ProgramResult check = Lostline({"--check"});
    EXPECT_EQ(SnapshotTree(dir_.path()), before);
    EXPECT_EQ(check.exitCode, 1);
    for (const std::string& line : c.shown) EXPECT_NE(check.out.find(line), std::string::npos) << line << check.out;
    EXPECT_NE(check.out.find("A real run would stop "), std::string::npos);
    EXPECT_NE(check.out.find(" with \"" + c.runLine + "\": "), std::string::npos) << check.out;
    const ProgramResult run = RealRun();
    EXPECT_EQ(run.out, c.runLine + "\n");
    EXPECT_EQ(run.err, "lostline: " + (c.cause.empty() ? "" : c.cause + "; ") + "run 'lostline --check' to see why\n");
  }
}


// The spellings of notice `n` in USERS/, each with its bytes.
std::map<std::string, std::string> Spellings(const std::string& usersDir, int n) {
  std::map<std::string, std::string> found;
  // One case removes the user-file directory. An empty map then stands for "no notices", where the
  // directory iterator would throw.
  if (!std::filesystem::is_directory(usersDir)) return found;
  const std::string want = "USER" + std::to_string(n) + ".BBS";
  for (auto& e : std::filesystem::directory_iterator(usersDir)) {
    std::string name = e.path().filename().string();
    std::string upper = name;
    // The cast is needed because toupper is undefined for negative values, which a char above 127
    // has where char is signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != want) continue;
    // The link test comes first because the other two follow a link to its target. A link or
    // directory is recorded by a marker in place of bytes, so replacing it with a real file shows
    // as a change.
    found[name] = e.is_symlink() ? "<link>" : e.is_directory() ? "<dir>" : ReadFileBytes(e.path().string());
  }
  return found;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The check and then a real run on the same boards: notice by notice, what
// the check said is what the run did, and the check's exit code says
// whether every notice got written.
TEST_F(CommandLineTest, WhatTheCheckSaysOfEachNoticeIsWhatTheRunDoes) {
  const auto yesterday = [](CommandLineTest& t, const std::string& name, const std::string& bytes) {
    WriteFileBytes(t.dir_.file("USERS/" + name), bytes);
    SetFileAgeDays(t.dir_.file("USERS/" + name), 1);
  };
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;  // on the written board
    bool posixOnly;
    bool asNobody = false;  // both run as the ordinary account nobody
  };
  const Case cases[] = {
      {"sound board", nullptr, false},
      {"journal waiting",
       [](CommandLineTest& t) {
         DialogBuilder d;
         d.Header(0, HeaderImage(2, 1, static_cast<int32_t>(t.db_.users.size()), t.db_.recLen, 1, 0, 0), 0).End();
         WriteFileBytes(t.dir_.file("DB/allusers.DIA"), d.bytes);
       },
       false},
      {"notices of today and of an earlier day",
       [&](CommandLineTest& t) {
         yesterday(t, "USER1.BBS", "old\r\n");
         WriteFileBytes(t.dir_.file("USERS/USER2.BBS"), "today\r\n\x1A");
       },
       false},
      {"a notice of today of 0 bytes, another of only Ctrl-Z",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/USER1.BBS"), "");
         WriteFileBytes(t.dir_.file("USERS/USER2.BBS"), "\x1A\x1A\x1A");
       },
       false},
      {"two spellings of one notice from different days",
       [&](CommandLineTest& t) {
         yesterday(t, "USER2.BBS", "yesterday\r\n");
         WriteFileBytes(t.dir_.file("USERS/user2.bbs"), "today\r\n");
         yesterday(t, "user1.bbs", "yesterday\r\n");
         WriteFileBytes(t.dir_.file("USERS/User1.Bbs"), "yesterday too\r\n");
         SetFileAgeDays(t.dir_.file("USERS/User1.Bbs"), 3);
       },
       true},
      {"yesterday's notice under its own name, today's under another holding only an end mark",
       [&](CommandLineTest& t) {
         yesterday(t, "USER2.BBS", "yesterday\r\n");
         WriteFileBytes(t.dir_.file("USERS/user2.bbs"), "\x1A");
       },
       true},
      {"today's notice holding only an end mark, with a second name",
       [&](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/MARK"), "\x1A");
         std::filesystem::create_hard_link(t.dir_.file("USERS/MARK"), t.dir_.file("USERS/USER1.BBS"));
       },
       true},
      {"yesterday's notice under two spellings, the second read-only",
       [&](CommandLineTest& t) {
         yesterday(t, "USER1.BBS", "yesterday\r\n");
         yesterday(t, "user1.bbs", "yesterday too\r\n");
         SetReadOnly(t.dir_.file("USERS/user1.bbs"), true);
       },
       true},
      {"notices that share their bytes with another name, of an earlier day and of today holding nothing",
       [&](CommandLineTest& t) {
         yesterday(t, "OLD", "another name's\r\n");
         std::filesystem::create_hard_link(t.dir_.file("USERS/OLD"), t.dir_.file("USERS/USER1.BBS"));
         WriteFileBytes(t.dir_.file("USERS/EMPTY"), "");
         std::filesystem::create_hard_link(t.dir_.file("USERS/EMPTY"), t.dir_.file("USERS/USER2.BBS"));
       },
       true},
      {"links where notices should be",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("ELSEWHERE"), "not a notice\r\n");
         std::filesystem::create_symlink(t.dir_.file("ELSEWHERE"), t.dir_.file("USERS/USER1.BBS"));
         std::filesystem::create_symlink(t.dir_.file("NOTHING"), t.dir_.file("USERS/USER2.BBS"));
       },
       true},
      {"today's notice with two end marks, the later within its last 128 bytes",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/USER1.BBS"), std::string(100, 'a') + "\x1A" + std::string(80, 'b') +
                                                            "\x1A" + std::string(60, 'c'));
       },
       false},
      {"as an ordinary account: yesterday's notice of 0 bytes, in a directory it may not write",
       [&](CommandLineTest& t) { yesterday(t, "user1.bbs", ""); }, true, true},
      {"as an ordinary account: yesterday's notice of only an end mark, in a directory it may not write",
       [&](CommandLineTest& t) { yesterday(t, "User1.Bbs", "\x1A"); }, true, true},
      {"as an ordinary account: yesterday's notice with text, in a directory it may not write",
       [&](CommandLineTest& t) { yesterday(t, "user1.bbs", "yesterday\r\n"); }, true, true},
      {"a read-only notice",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/USER1.BBS"), "kept\r\n");
         SetReadOnly(t.dir_.file("USERS/USER1.BBS"), true);
       },
       false},
      {"the user-file directory missing", [](CommandLineTest& t) { std::filesystem::remove_all(t.dir_.file("USERS")); },
       false},
      {"a directory where a notice should be",
       [](CommandLineTest& t) { std::filesystem::create_directory(t.dir_.file("USERS/USER2.BBS")); }, false},
      {"a database that would be refused", [](CommandLineTest& t) { std::filesystem::remove(t.dir_.file("DB/allusers.IX")); },
       false},
      {"a journal waiting in a database directory the account may not write",
       [](CommandLineTest& t) {
         t.WriteJournal();
         t.keptFromNobody_ = {"DB"};
       },
       true, true},
      {"a database directory the account may not write, no journal",
       [](CommandLineTest& t) { t.keptFromNobody_ = {"DB"}; }, true, true},
  };
  const std::regex entry(R"(\n  \d\d:\d\d 21-DEC-26  [^:\n]*: user (\d+), (\S+) ([^\n]*))");
#ifndef _WIN32
  const std::string whyNotAsNobody = WhyNotAsNobody();
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posixOnly) continue;
#else
    if (c.asNobody && !whyNotAsNobody.empty()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << whyNotAsNobody << "\n";
      continue;
    }
#endif
    asNobody_ = false;
    keptFromNobody_.clear();
    ResetThreeDropBoard();
    if (c.shape) c.shape(*this);
#ifndef _WIN32
    if (c.asNobody) OpenBoardToNobody();
    asNobody_ = c.asNobody;
#endif

    const ProgramResult check = CheckAs(c.asNobody);
    // Per notice, in the order of the log: what the check says of it.
    std::map<int, std::vector<std::string>> fates;
    std::map<int, std::string> paths;
    bool anyLost = false;
    for (std::sregex_iterator it(check.out.begin(), check.out.end(), entry), end; it != end; ++it) {
      const int user = std::stoi((*it)[1]);
      paths[user] = (*it)[2];
      fates[user].push_back((*it)[3]);
      anyLost = anyLost || (*it)[3].str().find("would be lost") != std::string::npos;
    }
    const bool stops = check.out.find("A real run would stop ") != std::string::npos;
    EXPECT_EQ(check.exitCode, anyLost || stops ? 1 : 0) << check.out;
    EXPECT_EQ(check.out.find("A real run would go through.\n") != std::string::npos, !anyLost && !stops) << check.out;
    if (!stops) {
      EXPECT_EQ(fates.size(), 2u) << check.out;
    }

    std::map<int, std::map<std::string, std::string>> before;
    for (int n : {1, 2}) before[n] = Spellings(dir_.file("USERS"), n);
    const ProgramResult run = RealRunAs(c.asNobody);
    EXPECT_EQ(run.exitCode, 0);
    if (stops) {
      EXPECT_EQ(run.out, "Files could not be opened. Program aborting. \n");
      continue;
    }
    for (const auto& [user, said] : fates) {
      SCOPED_TRACE("user " + std::to_string(user) + ": " + said.front());
      const std::string& path = paths[user];
      std::size_t started = 0, lost = 0;
      for (const std::string& fate : said) {
        if (fate.find("started afresh") != std::string::npos) ++started;
        if (fate.find("would be lost") != std::string::npos) ++lost;
      }
      const std::size_t written = said.size() - lost;
      EXPECT_EQ(Count(run.out, "Writeing   " + path + " "), started + lost) << run.out;
      EXPECT_EQ(Count(run.out, "Unable to write " + path + "\n"), lost) << run.out;
      const auto after = Spellings(dir_.file("USERS"), user);
      if (written == 0) {
        EXPECT_EQ(after, before[user]);
        continue;
      }
      // One spelling took the entries: a fresh file, or one appended to.
      std::size_t taking = 0;
      for (const auto& [name, bytes] : after) {
        const std::string old = before[user].count(name) ? before[user].at(name) : "";
        const std::size_t added = Count(bytes, "Dropped carrier at") - Count(old, "Dropped carrier at");
        if (added == 0) continue;
        ++taking;
        EXPECT_EQ(added, written) << name;
        if (started > 0) {
          EXPECT_EQ(bytes.rfind("@CLS@ @NOSTOP@ @BELL@ @0E@\r\n", 0), 0u) << name;
        } else {
          EXPECT_EQ(Count(bytes, "@CLS@"), Count(old, "@CLS@")) << name;
          // What an append keeps: the text before the first end mark of
          // its last 128 bytes, and the end marks right before that.
          std::string kept = old;
          const std::size_t mark = kept.find('\x1A', kept.size() > 128 ? kept.size() - 128 : 0);
          if (mark != std::string::npos) kept.resize(mark);
          while (!kept.empty() && kept.back() == '\x1A') kept.pop_back();
          EXPECT_EQ(bytes.compare(0, kept.size(), kept), 0) << name;
        }
      }
      EXPECT_EQ(taking, 1u);
    }
  }
}

// The entries of a notice, as "HH:MM DD-MMM-YY", in file order.
std::vector<std::string> EntriesOf(const std::string& notice) {
  static const std::regex entryLine(R"(Dropped carrier at +(\d\d:\d\d)  on +(\S+)\r\n)");
  std::vector<std::string> entries;
  for (std::sregex_iterator it(notice.begin(), notice.end(), entryLine), end; it != end; ++it) {
    entries.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return entries;
}

// The check with --new and then a run with --new on boards that follow
// their log: the check writes nothing, and the drops it lists, with their
// fates and in their order, are the entries the run then writes, a file
// read first included.
TEST_F(CommandLineTest, WhatTheCheckWithNewSaysOfEachDropIsWhatTheRunWithNewDoes) {
  const auto log = [](CommandLineTest& t) { return t.dir_.file("ACTIVITY.LOG"); };
  const auto append = [&](CommandLineTest& t, const std::vector<std::string>& lines) {
    WriteFileBytes(log(t), ReadFileBytes(log(t)) + CrlfLines(lines));
  };
  const auto run = [](CommandLineTest& t, const std::vector<std::string>& args) {
    const ProgramResult r = t.Lostline(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  };
  const std::vector<std::string> kNew = {"--new"};
  const std::vector<std::string> johnAt17 = {StartLine("17:00", "JOHN SMITH", kDay), DropLine("17:05", 9)};
  const std::vector<std::string> maryAt18 = {StartLine("18:00", "MARY JONES", kDay), DropLine("18:10", 9)};
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;  // on the three-drop board
    std::string why;                              // the check's position line holds this
    std::size_t listed;                           // drops the check lists
  };
  const Case cases[] = {
      {"no position yet", [](CommandLineTest&) {}, "no position yet", 3},
      {"the log grew",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, johnAt17);
         append(t, maryAt18);
       },
       "the log grew", 2},
      {"nothing new", [&](CommandLineTest& t) { run(t, kNew); }, "as the last run left it", 0},
      {"a call open at the position drops after it",
       [&](CommandLineTest& t) {
         append(t, {StartLine("17:00", "JOHN SMITH", kDay), "17:01 Read mail"});
         run(t, kNew);
         append(t, {DropLine("17:30", 9)});
       },
       "the log grew", 1},
      {"renamed away and a new log begun",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, johnAt17);
         std::filesystem::rename(log(t), t.dir_.file("ACTIVITY.001"));
         WriteFileBytes(log(t), CrlfLines(maryAt18));
       },
       "renamed to", 2},
      {"renamed away in a call that drops in the new log",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, {StartLine("17:00", "JOHN SMITH", kDay), "17:01 Read mail"});
         std::filesystem::rename(log(t), t.dir_.file("ACTIVITY.001"));
         WriteFileBytes(log(t), CrlfLines({DropLine("17:05", 9)}) + CrlfLines(maryAt18));
       },
       "renamed to", 2},
      {"cut back after a copy",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, johnAt17);
         std::filesystem::copy_file(log(t), t.dir_.file("ACTIVITY.OLD"));
         WriteFileBytes(log(t), CrlfLines(maryAt18));
       },
       "cut back", 2},
      {"rewritten keeping its last call",
       [&](CommandLineTest& t) {
         run(t, kNew);
         WriteFileBytes(log(t), CrlfLines({StartLine("16:00", "JOHN SMITH", kDay), DropLine("16:10", 9)}) +
                                    CrlfLines(maryAt18));
       },
       "rewritten", 1},
      {"an older copy put back",
       [&](CommandLineTest& t) {
         const std::string older = ReadFileBytes(log(t));
         run(t, kNew);
         append(t, johnAt17);
         run(t, kNew);
         WriteFileBytes(log(t), older);
       },
       "older copy", 0},
      {"a damaged position, its copy used",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, johnAt17);
         run(t, kNew);
         WriteFileBytes(t.dir_.file("lostline.pos"), "damaged\r\n");
         append(t, maryAt18);
       },
       "its copy is used", 2},
      {"the position and its copy damaged",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, maryAt18);
         WriteFileBytes(t.dir_.file("lostline.pos"), "damaged\r\n");
         WriteFileBytes(t.dir_.file("lostline.pos.old"), "damaged too\r\n");
       },
       "damaged or another board's", 0},
      {"a run without --new since",
       [&](CommandLineTest& t) {
         run(t, kNew);
         append(t, johnAt17);
         run(t, {});
         append(t, maryAt18);
       },
       "the log grew", 1},
      {"a notice of an earlier day",
       [&](CommandLineTest& t) {
         run(t, kNew);
         SetFileAgeDays(t.dir_.file("USERS/USER1.BBS"), 1);
         append(t, johnAt17);
       },
       "the log grew", 1},
  };
  const std::regex listed(R"(\n  (\d\d:\d\d) (\S+)  [^:\n]*: user (\d+), (\S+) ([^\n]*))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetThreeDropBoard();
    c.shape(*this);
    if (HasFatalFailure()) return;

    const auto before = SnapshotTree(dir_.path());
    const ProgramResult check = Lostline({"--check", "--new"});
    EXPECT_EQ(SnapshotTree(dir_.path()), before);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_NE(check.out.find("Position: lostline.pos: "), std::string::npos) << check.out;
    const std::size_t positionLine = check.out.find("Position: lostline.pos: ");
    EXPECT_NE(check.out.find(c.why, positionLine), std::string::npos) << check.out;
    // Per user, in the order of the log: the drops the check lists.
    std::map<int, std::vector<std::string>> said, fates;
    for (std::sregex_iterator it(check.out.begin(), check.out.end(), listed), end; it != end; ++it) {
      const int user = std::stoi((*it)[3]);
      said[user].push_back((*it)[1].str() + " " + (*it)[2].str());
      fates[user].push_back((*it)[5]);
    }
    std::size_t count = 0;
    for (const auto& [user, drops] : said) count += drops.size();
    EXPECT_EQ(count, c.listed) << check.out;

    // A run that did not finish is undone first: what the check says it
    // cuts back is gone before the run writes.
    std::map<int, std::size_t> cutTo;
    const std::regex cutBack(R"(\n    \S*USER(\d+)\.BBS would first be cut back to byte (\d+))");
    for (std::sregex_iterator it(check.out.begin(), check.out.end(), cutBack), end; it != end; ++it) {
      cutTo[std::stoi((*it)[1])] = std::stoul((*it)[2]);
    }
    std::map<int, std::string> notices;
    for (int n : {1, 2}) {
      const std::string path = dir_.file("USERS/USER" + std::to_string(n) + ".BBS");
      notices[n] = std::filesystem::exists(path) ? ReadFileBytes(path) : "";
      if (cutTo.count(n) != 0) notices[n].resize(std::min(notices[n].size(), cutTo[n]));
    }
    const ProgramResult r = RunProgram(FaultyBinary(), {"--no-delay", "--new"}, dir_.path());
    EXPECT_EQ(r.exitCode, 0);
    for (int n : {1, 2}) {
      SCOPED_TRACE("user " + std::to_string(n));
      const std::string path = dir_.file("USERS/USER" + std::to_string(n) + ".BBS");
      const std::string after = std::filesystem::exists(path) ? ReadFileBytes(path) : "";
      const std::vector<std::string> old = EntriesOf(notices[n]), now = EntriesOf(after);
      const bool kept = now.size() >= old.size() && std::equal(old.begin(), old.end(), now.begin());
      const std::vector<std::string>& wanted = said[n];
      const bool afresh = !fates[n].empty() && fates[n].front().find("started afresh") != std::string::npos;
      if (afresh) {
        EXPECT_EQ(now, wanted) << check.out;
        EXPECT_EQ(after.rfind("@CLS@ @NOSTOP@ @BELL@ @0E@\r\n", 0), 0u);
      } else {
        ASSERT_TRUE(kept) << "the entries before the run were not kept";
        const std::vector<std::string> added(now.begin() + static_cast<long>(old.size()), now.end());
        EXPECT_EQ(added, wanted) << check.out;
      }
    }
  }
}

// What the check says of notices a run would lose or write twice, and of
// a user-file directory that is the root: in words, and in its verdict.
TEST_F(CommandLineTest, CheckSaysWhyANoticeWouldBeLostOrWrittenTwice) {
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;
    int exitCode;
    std::vector<std::string> shown;
    bool posixOnly;
  };
  const Case cases[] = {
      {"the user-file directory missing", [](CommandLineTest& t) { std::filesystem::remove_all(t.dir_.file("USERS")); },
       1,
       {"user 1, USERS\\USER1.BBS would be lost: its directory is missing",
        "user 2, USERS\\USER2.BBS would be lost: its directory is missing",
        "A real run would go through, but 3 of 3 notices would be lost."},
       false},
      {"a directory where a notice should be",
       [](CommandLineTest& t) { std::filesystem::create_directory(t.dir_.file("USERS/USER2.BBS")); }, 1,
       {"user 2, USERS\\USER2.BBS would be lost: it is a directory",
        "A real run would go through, but 1 of 3 notices would be lost."},
       false},
      {"a link where a notice should be",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("ELSEWHERE"), "x\r\n");
         std::filesystem::create_symlink(t.dir_.file("ELSEWHERE"), t.dir_.file("USERS/USER1.BBS"));
       },
       1, {"user 1, USERS\\USER1.BBS would be lost: it is a symbolic link"}, true},
      {"a read-only notice of today",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/USER1.BBS"), "today\r\n");
         SetReadOnly(t.dir_.file("USERS/USER1.BBS"), true);
       },
       1, {"user 1, USERS\\USER1.BBS would be lost: it is read-only"}, false},
      {"the log read once already today",
       [](CommandLineTest& t) { ASSERT_EQ(t.RealRun().exitCode, 0); }, 0,
       {"user 1, USERS\\USER1.BBS would be appended to; it already holds this entry",
        "This log seems to have been read today already: a run would add 3 entries a second time.",
        "A real run would go through."},
       false},
      {"blanks after the date of two start lines",
       [](CommandLineTest& t) {
         // The first date with its blanks is "21-DEC-26   ", and its last nine characters are
         // "DEC-26   ", the text the warning quotes. The third start line ends in one blank and
         // Mary's in none, which makes the 2 dropped carriers of the message.
         t.WriteLog({StartLine("14:02", "JOHN SMITH", kDay) + "   ", DropLine("14:31", 9),
                     StartLine("15:00", "MARY JONES", kDay), DropLine("15:20", 9),
                     StartLine("16:00", "JOHN SMITH", kDay) + " ", DropLine("16:10", 9)});
       },
       0,
       {"  14:31 DEC-26     JOHN SMITH: user 1, USERS\\USER1.BBS would be started afresh",
        "  warning: 2 dropped carriers' start lines end in blanks after the date: the notice takes them in, as "
        "\"DEC-26   \""},
       false},
      {"line 3 empty", [](CommandLineTest& t) { t.WriteConfig("", "DB"); }, -1,
       {"  warning:                      line 3 names the root directory: every notice would go there"}, false},
      {"line 3 a slash", [](CommandLineTest& t) { t.WriteConfig("/", "DB"); }, -1,
       {"  warning:                      line 3 names the root directory: every notice would go there"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posixOnly) continue;
#endif
    ResetThreeDropBoard();
    c.shape(*this);
    const auto before = SnapshotTree(dir_.path());
    const ProgramResult check = Lostline({"--check"});
    EXPECT_EQ(SnapshotTree(dir_.path()), before);
    // The cases that send notices to the root directory use -1, because whether the check passes
    // there depends on what the account may write in the root. Their warning is still required,
    // and no real run is done on them.
    if (c.exitCode >= 0) {
      EXPECT_EQ(check.exitCode, c.exitCode) << check.out;
    }
    // With the line end added, each text must reach the end of its report line, so extra words
    // after a reason would fail the case.
    for (const std::string& line : c.shown) EXPECT_NE(check.out.find(line + "\n"), std::string::npos) << check.out;
  }
  // The warning is for the root alone.
  ResetBoard();
  // The reset brings back a configuration whose third line names USERS and start lines without
  // trailing blanks, so no reason for a warning remains.
  WriteDb();
  EXPECT_EQ(Lostline({"--check"}).out.find("warning:"), std::string::npos);
}

// The letter line of the check says whether the run will use LOSTLINE.MSG
// and, when the file is there but will not be used, why; the run's notice
// then holds the built-in letter.
TEST_F(CommandLineTest, CheckSaysWhyTheSysopsLetterIsNotUsed) {
  // Fourteen characters and the two bytes of the line end make the 16 bytes that the report states
  // below.
  const std::string letter = Crlf("OUR OWN LETTER");
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;
    std::string shown;  // what follows "letter: LOSTLINE.MSG -> "
    bool own;           // the run's notice holds the sysop's letter
    bool posixOnly;
  };
  const Case cases[] = {
      {"none", [](CommandLineTest&) {}, "LOSTLINE.MSG: missing; the built-in letter is used", false, false},
      {"a letter", [&](CommandLineTest& t) { WriteFileBytes(t.dir_.file("LOSTLINE.MSG"), letter); },
       "LOSTLINE.MSG: a file of 16 bytes; used in place of the built-in letter", true, false},
      {"a read-only letter",
       [&](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("LOSTLINE.MSG"), letter);
         SetReadOnly(t.dir_.file("LOSTLINE.MSG"), true);
       },
       "LOSTLINE.MSG: a file of 16 bytes, read-only; the built-in letter is used: it is read-only, and a run "
       "opens the letter for reading and writing",
       false, false},
      {"a directory", [](CommandLineTest& t) { std::filesystem::create_directory(t.dir_.file("LOSTLINE.MSG")); },
       "LOSTLINE.MSG: a directory, not a file; the built-in letter is used: it is a directory", false, false},
      {"a link that leads nowhere",
       [](CommandLineTest& t) { std::filesystem::create_symlink(t.dir_.file("GONE"), t.dir_.file("LOSTLINE.MSG")); },
       "LOSTLINE.MSG: missing; the built-in letter is used: it is a symbolic link that leads nowhere", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posixOnly) continue;
#endif
    ResetBoard();
    WriteDb();
    // Each shape step leaves the board itself in order, so the run goes through in all cases and
    // just the choice of letter differs.
    c.shape(*this);
    const ProgramResult check = Lostline({"--check"});
    EXPECT_NE(check.out.find("\n  letter:                       LOSTLINE.MSG -> " + c.shown + "\n"), std::string::npos)
        << check.out;
    ASSERT_EQ(RealRun().exitCode, 0);
    const std::string notice = ReadFileBytes(dir_.file("USERS/USER1.BBS"));
    // The two searches are opposites: the notice must hold exactly one of the letters. A run that
    // wrote both, or neither, fails one of them.
    EXPECT_EQ(notice.find(letter) != std::string::npos, c.own) << notice;
    EXPECT_EQ(notice.find(kBuiltInLetter) != std::string::npos, !c.own) << notice;
  }
}

// The report is the check's product: when it cannot be written, the check
// says so on standard error and fails.
// A run that lost notices says so once on standard error, after its
// screen, and points to the check, which said the same beforehand.
TEST_F(CommandLineTest, ARunThatLostNoticesSaysSoOnStandardError) {
  struct Case {
    const char* what;
    std::function<void(CommandLineTest&)> shape;
    std::string verdict;  // the check's last line
    std::string err;      // the run's last word
  };
  const Case cases[] = {
      {"none lost", [](CommandLineTest&) {}, "A real run would go through.\n", ""},
      {"Mary's notice of today read-only",
       [](CommandLineTest& t) {
         WriteFileBytes(t.dir_.file("USERS/USER2.BBS"), "today\r\n");
         SetReadOnly(t.dir_.file("USERS/USER2.BBS"), true);
       },
       "A real run would go through, but 1 of 3 notices would be lost.\n",
       "lostline: 1 notice could not be written; run 'lostline --check' to see why\n"},
      {"no user-file directory", [](CommandLineTest& t) { std::filesystem::remove_all(t.dir_.file("USERS")); },
       "A real run would go through, but 3 of 3 notices would be lost.\n",
       "lostline: 3 notices could not be written: the directory USERS is missing; run 'lostline --check' to see "
       "why\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetThreeDropBoard();
    c.shape(*this);
    const ProgramResult check = Lostline({"--check"});
    EXPECT_NE(check.out.find(c.verdict), std::string::npos) << check.out;
    const ProgramResult run = RealRun();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, c.err) << run.out;
  }
}

TEST_F(CommandLineTest, CheckIntoAnOutputNobodyTakesFails) {
  WriteDb();
  const std::pair<const char*, StdoutTarget> cases[] = {
      {"a full device", StdoutTarget::FullDevice},
      {"a pipe whose reader has gone", StdoutTarget::ReaderGone},
      {"a closed descriptor", StdoutTarget::Closed},
  };
  for (const auto& [what, target] : cases) {
    SCOPED_TRACE(what);
    const ProgramResult check = RunProgramWithStdout(LostlineBinary(), {"--check"}, dir_.path(), target);
    EXPECT_EQ(check.signal, 0);
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.err, "lostline: the report of --check could not be written to standard output\n");
  }
}

#ifndef _WIN32
// A journal waiting where the account may not delete it: every run would
// replay it and fail to remove it, so no run replays it; the refused run
// leaves every file as it was, a journal of 0 bytes as well. The check
// names the directory.
TEST_F(CommandLineTest, AJournalThatCannotBeRemovedStopsEveryRunAndStaysAsItWas) {
  const std::string why = WhyNotAsNobody();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string cause = std::string("the database directory DB") +
                            " may not be written by the account that runs this check: a run could not remove "
                            "the journal after its replay, so it stops before it and leaves every file as it "
                            "is, every time";
  const std::pair<const char*, bool> journals[] = {{"a journal of one header state", true},
                                                   {"a journal of 0 bytes", false}};
  for (const auto& [what, records] : journals) {
    SCOPED_TRACE(what);
    ResetBoard();
    WriteDb();
    if (records) {
      WriteJournal();
    } else {
      WriteFileBytes(dir_.file("DB/allusers.DIA"), "");
    }
    SetFileAgeDays(dir_.file("DB/allusers.DIA"), 3);
    keptFromNobody_ = {"DB"};
    OpenBoardToNobody();
    const auto before = SnapshotTree(dir_.path());
    const ProgramResult check = CheckAs(true);
    EXPECT_EQ(SnapshotTree(dir_.path()), before);
    EXPECT_EQ(check.exitCode, 1) << check.out;
    EXPECT_NE(check.out.find("  open:           would fail: " + cause + "\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("A real run would stop at the database open with \"Files could not be opened. "
                             "Program aborting. \": " + cause + ".\n"),
              std::string::npos)
        << check.out;
    // Night after night, bytes and dates alike.
    for (int night = 0; night < 2; ++night) {
      EXPECT_EQ(RealRunAs(true).out, "Files could not be opened. Program aborting. \n");
      EXPECT_EQ(SnapshotTree(dir_.path()), before);
    }
    // As root the same board goes through.
    EXPECT_EQ(Lostline({"--check"}).exitCode, 0);
  }
}

// A database the account may not write: the check says why, in words of
// the account and without an engine code, and the run stops there.
TEST_F(CommandLineTest, ADatabaseTheAccountMayNotWriteIsNamedAsTheAccountsCause) {
  const std::string why = WhyNotAsNobody();
  if (!why.empty()) GTEST_SKIP() << why;
  WriteDb();
  OpenBoardToNobody();
  using std::filesystem::perms;
  std::filesystem::permissions(dir_.file("DB/allusers.DAT"), perms::owner_read | perms::owner_write |
                                                                perms::group_read | perms::others_read);
  const ProgramResult check = CheckAs(true);
  EXPECT_EQ(check.exitCode, 1) << check.out;
  const std::string cause =
      "the data file DB/allusers.DAT may not be written by the account that runs this check: a run opens the "
      "database for reading and writing, as the BBS does, so the account that runs it must be able to write it";
  EXPECT_NE(check.out.find("  open:           would fail: " + cause + "\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("Program aborting. \": " + cause + ".\n"), std::string::npos) << check.out;
  EXPECT_EQ(RealRunAs(true).out, "Files could not be opened. Program aborting. \n");
}

// Access is judged for the account that runs: an ordinary user who may not
// write the user-file directory loses every notice, and the check says so.
TEST_F(CommandLineTest, CheckJudgesAccessForAnOrdinaryUser) {
  const std::string whyNot = WhyNotAsNobody();
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  WriteDb();
  // A letter root may write and nobody may only read.
  WriteFileBytes(dir_.file("LOSTLINE.MSG"), Crlf("OUR OWN LETTER"));
  using std::filesystem::perms;
  // The mode is set outright so that it does not depend on the umask of the host.
  // OpenBoardToNobody does not touch files at the top of the board, so it stays as set here.
  std::filesystem::permissions(dir_.file("LOSTLINE.MSG"), perms::owner_read | perms::owner_write |
                                                              perms::group_read | perms::others_read);
  OpenBoardToNobody();
  const ProgramResult asUser = AsNobody(LostlineBinary(), {"--check"});
  EXPECT_EQ(asUser.exitCode, 1) << asUser.out << asUser.err;
  EXPECT_NE(asUser.out.find("user 1, USERS\\USER1.BBS would be lost: this account may not create files in its "
                            "directory\n"),
            std::string::npos)
      << asUser.out;
  // The plain board has a single dropped carrier, so the count is 1 of 1 and the word stays in the
  // singular.
  EXPECT_NE(asUser.out.find("A real run would go through, but 1 of 1 notice would be lost.\n"), std::string::npos);
  // A letter root may write and nobody may only read is not used.
  EXPECT_NE(asUser.out.find("\n  letter:                       LOSTLINE.MSG -> LOSTLINE.MSG: a file of 16 bytes; "
                            "the built-in letter is used: this account may not write it, and a run opens the "
                            "letter for reading and writing\n"),
            std::string::npos)
      << asUser.out;
  // Root may write there: the same board passes.
  EXPECT_EQ(Lostline({"--check"}).exitCode, 0);

  const ProgramResult realRun = AsNobody(FaultyBinary(), {"--no-delay"});
  EXPECT_EQ(realRun.exitCode, 0);
  EXPECT_NE(realRun.out.find("Unable to write USERS\\USER1.BBS\n"), std::string::npos) << realRun.out;
  // The failed attempt must not leave an empty or half-written notice behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("USERS")));
}

// As an ordinary account, a notice of an earlier day that cannot be deleted
// (its directory is root's) and that holds nothing gets its heading in
// place; one with text takes the entry without a new heading. The check
// says the same.
TEST_F(CommandLineTest, AnUndeletableNoticeOfAnEarlierDayKeepsItsHeading) {
  const std::string whyNot = WhyNotAsNobody();
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  struct Case {
    const char* what;
    std::string bytes;
    bool afresh;
  };
  const Case cases[] = {
      {"0 bytes", "", true},
      {"only an end mark", "\x1A\x1A", true},
      {"yesterday's text", "yesterday\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asNobody_ = false;
    ResetBoard();
    WriteDb();
    // The file is spelled in lower case while the report says USER1.BBS: an existing notice is
    // found whatever its case, and the run must write to this file and not create another.
    WriteFileBytes(dir_.file("USERS/user1.bbs"), c.bytes);
    SetFileAgeDays(dir_.file("USERS/user1.bbs"), 1);
    // Changing permissions does not alter the modification time, so the notice is still a day old
    // when the check looks at it.
    OpenBoardToNobody();
    asNobody_ = true;
    const ProgramResult check = Lostline({"--check"});
    EXPECT_NE(check.out.find(c.afresh ? "user 1, USERS\\USER1.BBS is from an earlier day and would be started afresh\n"
                                      : "user 1, USERS\\USER1.BBS would be appended to\n"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const ProgramResult run = RealRun();
    EXPECT_EQ(run.out.find("Unable to write"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Writeing   USERS\\USER1.BBS") != std::string::npos, c.afresh) << run.out;
    const std::string after = ReadFileBytes(dir_.file("USERS/user1.bbs"));
    const std::string entry = NoticeEntry("14:31", kDay) + kNoticeTrailers;
    if (c.afresh) {
      EXPECT_EQ(after.rfind("@CLS@ @NOSTOP@ @BELL@ @0E@\r\n", 0), 0u) << after;
      // The heading comes first, so just the end is compared with the entry. The min keeps the
      // offset at 0 or above: for a text shorter than the entry the subtraction would wrap and
      // substr would throw instead of the comparison failing.
      EXPECT_EQ(after.substr(after.size() - std::min(after.size(), entry.size())), entry);
    } else {
      // The whole file is compared here: yesterday's text stays in front, the entry follows
      // directly, and no heading appears between them.
      EXPECT_EQ(after, c.bytes + entry);
    }
  }
}
#endif

}  // namespace

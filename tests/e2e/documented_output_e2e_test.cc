// The README and the pages of docs/ show what the program prints on the demo
// board: the check, the console lines of a run and a notice. They must stay
// what the program prints.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/lookup.h"
#include "driver/run.h"
#include "driver/startup.h"
#include "tools/fixture/fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace {

// The lines of an indented block of `text` from the line after `first` to the
// line `last`, without their four leading blanks; empty when `first` is not
// there.
std::string Block(const std::string& text, const std::string& first, const std::string& last) {
  std::istringstream in(text);
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "    " + first) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    block += (line.size() >= 4 ? line.substr(4) : line) + "\n";
    if (line == "    " + last) break;
  }
  return block;
}

// A document's text as the board keeps it: code page 437, CR LF. The
// documents show the notice's one non-ASCII glyph, the separator.
std::string AsBoardFile(const std::string& shown) {
  std::string out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 3, "\u2550") == 0) {
      out += '\xCD';
      i += 2;
    } else if (shown[i] == '\n') {
      out += "\r\n";
    } else {
      out += shown[i];
    }
  }
  return out;
}

std::string SourceFile(const std::string& name) { return ReadFileBytes(std::string(LOSTLINE_SOURCE_DIR) + "/" + name); }

// The demo board's log, database and letter in `board`, its notice
// directory USERS empty; its lostline.cfg is the test's.
void MakeDemoBoard(const std::string& board) {
  const std::string demo = std::string(LOSTLINE_SOURCE_DIR) + "/demo";
  std::filesystem::copy(demo + "/LOGS", board + "/LOGS");
  std::filesystem::create_directory(board + "/USERS");
  std::filesystem::create_directory(board + "/DB");
  const ProgramResult made = RunProgram(
      MkfixtureBinary(), {"--users", demo + "/users.txt", "--reclen", "1024", "--keylen", "25", board + "/DB/allusers"},
      board);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

#ifndef _WIN32
// For the documents' examples of Linux paths.

// The indented block that follows the line `first` of `text` (itself
// indented), up to the first line that is not indented; empty when `first`
// is not there.
std::vector<std::string> BlockAfter(const std::string& text, const std::string& first) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line == "    " + first;
      continue;
    }
    if (line.compare(0, 4, "    ") != 0) break;
    block.push_back(line.substr(4));
  }
  return block;
}

// The values in backquotes of `text`, in order.
std::vector<std::string> Quoted(const std::string& text) {
  std::vector<std::string> values;
  for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    values.push_back(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return values;
}

// The documents' board lives in /srv/bbs; a test's lives in its scratch
// directory.
std::string OnTheBoard(std::string text, const std::string& board) {
  for (std::size_t at = text.find("/srv/bbs"); at != std::string::npos; at = text.find("/srv/bbs", at)) {
    text.replace(at, 8, board);
    at += board.size();
  }
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The notices of the demo log's dropped carriers, in `board`/USERS.
void ExpectDemoNotices(const std::string& board) {
  for (const char* name : {"USER3.BBS", "USER5.BBS", "USER6.BBS"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(board + "/USERS/" + name)) << name;
  }
}

#endif

class DocumentedOutputTest : public ::testing::Test {
 protected:
  // The demo board, set up as demo/run-demo.sh sets it up.
  void SetUp() override {
    const std::string demo = std::string(LOSTLINE_SOURCE_DIR) + "/demo";
    for (const char* f : {"lostline.cfg", "LOSTLINE.MSG"}) {
      std::filesystem::copy_file(demo + "/" + f, dir_.file(f));
    }
    ASSERT_NO_FATAL_FAILURE(MakeDemoBoard(dir_.path()));
  }

  ScratchDir dir_;
};

TEST_F(DocumentedOutputTest, CheckOfTheDemoBoard) {
  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir_.path());
  EXPECT_EQ(check.exitCode, 0);
  for (const char* doc : {"README.md", "docs/usage.md"}) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(Block(SourceFile(doc), "$ cd demo/run && ../../build/lostline --check", "A real run would go through."),
              check.out);
  }
}

TEST_F(DocumentedOutputTest, RunOfTheDemoBoard) {
  const std::string readme = SourceFile("README.md");
  // The call the README quotes is the demo log's, whole lines from its
  // start line (whose last nine characters are the call's date) to the
  // dropped carrier.
  const std::string call = Block(readme, "08:40 MARY JONES [node 2] connected at 2400 bps               14-Jun-94",
                                 "08:55 DROPPING CARRIER, 30 minutes remaining.");
  ASSERT_FALSE(call.empty());
  std::string quoted = "\r\n08:40 MARY JONES [node 2] connected at 2400 bps               14-Jun-94\r\n";
  for (char c : call) quoted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_NE(SourceFile("demo/LOGS/ACTIVITY.LOG").find(quoted), std::string::npos) << quoted;

  const ProgramResult run = RunProgram(LostlineBinary(), {}, dir_.path());
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(Block(readme, "---- running lostline in /home/you/lostline/demo/run", "---- lostline ended with exit code 0"),
            run.out + "---- lostline ended with exit code 0\n");

  // The notice of the opening paragraph, byte for byte.
  const std::string first = "@CLS@ @NOSTOP@ @BELL@ @0E@";
  const std::string rest = Block(readme, first, "@PAUSE@");
  ASSERT_FALSE(rest.empty());
  const std::string shown = first + "\n" + rest;
  EXPECT_EQ(AsBoardFile(shown), ReadFileBytes(dir_.file("USERS/USER3.BBS")));
}

#ifndef _WIN32
// The README's lostline.cfg of a board in /srv/bbs, kept in
// /srv/bbs/lostline: run there, it writes the notices into the board's
// USERS, and the console spells the path as the README says (upper case).
TEST_F(DocumentedOutputTest, TheReadmesConfigurationWritesTheNotices) {
  const std::vector<std::string> cfg = BlockAfter(SourceFile("README.md"), "$ cat /srv/bbs/lostline/lostline.cfg");
  ASSERT_EQ(cfg.size(), 5u);
  EXPECT_EQ(cfg[2], "/srv/bbs/USERS");
  ScratchDir board;
  ASSERT_NO_FATAL_FAILURE(MakeDemoBoard(board.path()));
  std::filesystem::create_directory(board.file("lostline"));
  std::string text;
  for (const std::string& line : cfg) text += OnTheBoard(line, board.path()) + "\r\n";
  WriteFileBytes(board.file("lostline/lostline.cfg"), text);

  const ProgramResult run = RunProgram(LostlineBinary(), {}, board.file("lostline"));
  ASSERT_EQ(run.exitCode, 0);
  ExpectDemoNotices(board.path());
  EXPECT_NE(run.out.find("Writeing   " + Upper(board.path()).substr(0, 20)), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Unable"), std::string::npos) << run.out;
}

// Each Linux example of line 3 in the README's table writes the notices;
// the drive letter is the Windows example alone.
TEST_F(DocumentedOutputTest, TheReadmesLine3ExamplesForLinuxWriteTheNotices) {
  const std::string readme = SourceFile("README.md");
  const std::size_t row = readme.find("\n| 3 |");
  ASSERT_NE(row, std::string::npos);
  const std::string example = readme.substr(row, readme.find('\n', row + 1) - row);
  const std::size_t windows = example.find("on Windows");
  ASSERT_NE(windows, std::string::npos) << example;
  const std::vector<std::string> linux = Quoted(example.substr(0, windows));
  ASSERT_GE(linux.size(), 2u) << example;
  for (const std::string& value : Quoted(example.substr(windows))) {
    EXPECT_EQ(value.substr(1, 1), ":") << value;
  }
  for (const std::string& value : linux) {
    SCOPED_TRACE(value);
    EXPECT_EQ(value.find(':'), std::string::npos);
    ScratchDir board;
    ASSERT_NO_FATAL_FAILURE(MakeDemoBoard(board.path()));
    WriteFileBytes(board.file("lostline.cfg"), "PAT MORGAN\r\nTHE LOST LINE\r\n" + OnTheBoard(value, board.path()) +
                                                   "\r\nLOGS\\ACTIVITY.LOG\r\nDB\r\n");
    const ProgramResult run = RunProgram(LostlineBinary(), {}, board.path());
    ASSERT_EQ(run.exitCode, 0);
    ExpectDemoNotices(board.path());
  }
}
#endif

#ifndef _WIN32
// demo/run-demo.sh as the documents run it, with its scratch copy in `run`.
ProgramResult RunDemoScript(const std::string& run, const std::vector<std::string>& args) {
  const std::string build = std::filesystem::path(LostlineBinary()).parent_path().string();
  std::vector<std::string> line = {"BUILD=" + build, "DEMO_RUN=" + run, "bash",
                                   std::string(LOSTLINE_SOURCE_DIR) + "/demo/run-demo.sh"};
  line.insert(line.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/env", line, std::filesystem::path(run).parent_path().string());
}

// The documents' demo board lives in /home/you/lostline/demo/run.
std::string AsDocumented(std::string text, const std::string& run) {
  for (std::size_t at = text.find(run); at != std::string::npos; at = text.find(run, at)) {
    text.replace(at, run.size(), "/home/you/lostline/demo/run");
  }
  return text;
}

// What `make demo` prints, and the check of the board that --setup-only
// leaves, which the run has not touched yet.
TEST(DocumentedDemoScriptTest, PrintsWhatTheDocumentsShow) {
  ScratchDir top;
  const std::string run = top.file("run");
  const ProgramResult demo = RunDemoScript(run, {});
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  const std::string first = "Setting up the demo BBS in /home/you/lostline/demo/run";
  const std::string end = "---- lostline ended with exit code 0";
  const std::size_t ended = demo.out.find(end + "\n");
  ASSERT_NE(ended, std::string::npos) << demo.out;
  EXPECT_EQ(first + "\n" + Block(SourceFile("README.md"), first, end),
            AsDocumented(demo.out.substr(0, ended + end.size() + 1), run));

  // After the demo every notice would be appended to: the documents' check
  // is of a board set up afresh.
  const std::string checkLine = "$ cd demo/run && ../../build/lostline --check";
  const ProgramResult setup = RunDemoScript(run, {"--setup-only"});
  ASSERT_EQ(setup.exitCode, 0) << setup.err;
  EXPECT_FALSE(std::filesystem::exists(run + "/USERS/USER3.BBS"));
  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, run);
  EXPECT_EQ(check.exitCode, 0);
  for (const char* doc : {"README.md", "docs/usage.md"}) {
    SCOPED_TRACE(doc);
    const std::string text = SourceFile(doc);
    EXPECT_EQ(Block(text, "$ bash demo/run-demo.sh --setup-only", checkLine),
              AsDocumented(setup.out, run) + checkLine + "\n");
    EXPECT_EQ(Block(text, checkLine, "A real run would go through."), check.out);
  }
}

// cron's reading of a crontab line's command: it ends at the first bare
// `%`, and `\%` stands for `%`.
std::string AsCronRunsIt(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    at = line.find(' ', at);
  }
  std::string command;
  for (std::size_t i = line.find_first_not_of(' ', at); i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '%') {
      command += '%';
      ++i;
    } else if (line[i] == '%') {
      break;
    } else {
      command += line[i];
    }
  }
  return command;
}

// Each rotation line of the README, run twice on the README's board as the
// batch job or cron would run it: the first night writes the notices and
// keeps the log under a dated name; the second prints what the README says
// of it, "Unable to open ACTIVITY.xxx" after a move and nothing after an
// emptying.
TEST(DocumentedRotationTest, EachLineRotatesAndTheNextNightIsAsTheReadmeSays) {
  const std::string readme = SourceFile("README.md");
  // The README's words, whatever their line breaks.
  const std::string flowed = std::regex_replace(readme, std::regex("\\s+"), " ");
  ASSERT_NE(flowed.find("prints `Unable to open ACTIVITY.xxx`"), std::string::npos);
  ASSERT_NE(flowed.find("a run on the empty log prints nothing"), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream in(readme);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 4, "    ") == 0 && line.find("ACTIVITY.$(date") != std::string::npos) {
      lines.push_back(line.substr(line.find_first_not_of(' ')));
    }
  }
  ASSERT_GE(lines.size(), 3u);
  const std::vector<std::string> cfg = BlockAfter(readme, "$ cat /srv/bbs/lostline/lostline.cfg");
  ASSERT_EQ(cfg.size(), 5u);
  const std::string bin = std::filesystem::path(LostlineBinary()).parent_path().string();
  const std::string log = SourceFile("demo/LOGS/ACTIVITY.LOG");
  int cron = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const bool inCrontab = std::isdigit(static_cast<unsigned char>(line[0])) != 0;
    std::string command = inCrontab ? AsCronRunsIt(line) : line;
    cron += inCrontab;
    const std::size_t full = command.find("/usr/local/bin/lostline");
    if (full != std::string::npos) command.replace(full, 23, bin + "/lostline");
    ScratchDir board;
    ASSERT_NO_FATAL_FAILURE(MakeDemoBoard(board.path()));
    std::filesystem::create_directory(board.file("lostline"));
    std::string text;
    for (const std::string& l : cfg) text += OnTheBoard(l, board.path()) + "\r\n";
    WriteFileBytes(board.file("lostline/lostline.cfg"), text);
    const std::string night = "PATH='" + bin + "':$PATH; " + OnTheBoard(command, board.path());
    // What a night printed, on the console or into lostline.log.
    auto said = [&](const ProgramResult& r) {
      const std::string kept = board.file("lostline/lostline.log");
      std::string all = r.out + r.err;
      if (std::filesystem::exists(kept)) all += ReadFileBytes(kept);
      std::filesystem::remove(kept);
      return all;
    };

    const ProgramResult first = RunProgram("/bin/sh", {"-c", night}, board.path());
    const std::string firstSaid = said(first);
    ExpectDemoNotices(board.path());
    EXPECT_NE(firstSaid.find("Writeing"), std::string::npos) << firstSaid;
    std::vector<std::string> dated;
    for (const auto& e : std::filesystem::directory_iterator(board.file("LOGS"))) {
      const std::string name = e.path().filename().string();
      if (name != "ACTIVITY.LOG") dated.push_back(name);
    }
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_TRUE(std::regex_match(dated[0], std::regex("ACTIVITY\\.[0-9]{8}"))) << dated[0];
    EXPECT_EQ(ReadFileBytes(board.file("LOGS/" + dated[0])), log);
    const bool moved = line.find(" mv ") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(board.file("LOGS/ACTIVITY.LOG")), !moved);

    const ProgramResult second = RunProgram("/bin/sh", {"-c", night}, board.path());
    const std::string secondSaid = said(second);
    if (moved) {
      EXPECT_NE(secondSaid.find("Unable to open ACTIVITY.xxx"), std::string::npos) << secondSaid;
    } else {
      EXPECT_EQ(secondSaid, "");
      EXPECT_EQ(ReadFileBytes(board.file("LOGS/ACTIVITY.LOG")), "");
    }
  }
  EXPECT_GE(cron, 1);
}

// No crontab line of the documents holds a bare `%`, which would cut its
// command short.
TEST(DocumentedRotationTest, NoCrontabLineHoldsABarePercent) {
  int seen = 0;
  for (const char* doc : {"README.md", "docs/usage.md", "docs/windows.md", "packaging/lostline.1"}) {
    std::istringstream in(SourceFile(doc));
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, std::regex("^ *[0-9*][0-9*,/-]* +[0-9*][0-9*,/-]* +[0-9*].* \\* +"))) continue;
      ++seen;
      for (std::size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
        EXPECT_TRUE(at > 0 && line[at - 1] == '\\') << doc << ": " << line;
      }
    }
  }
  EXPECT_GE(seen, 4);
}
#endif

// The README and the manual page run LOSTLINE in one and the same
// directory, the one that holds lostline.cfg.
TEST(DocumentedDirectoryTest, EveryExampleRunsInTheSameDirectory) {
  int seen = 0;
  for (const char* doc : {"README.md", "docs/usage.md", "packaging/lostline.1"}) {
    const std::string text = SourceFile(doc);
    for (std::size_t at = text.find("cd /srv/"); at != std::string::npos; at = text.find("cd /srv/", at + 1)) {
      EXPECT_EQ(text.compare(at, 24, "cd /srv/bbs/lostline && "), 0) << doc << ": " << text.substr(at, 40);
      ++seen;
    }
  }
  EXPECT_GE(seen, 4);
}

// The manual page, the README and the usage page quote the lines a run
// may leave a sysop to read (the stops, and the lines of standard error)
// as the run writes them. Compared with blanks and line ends folded, as a
// reader sees a quote wrapped over two lines.
TEST(DocumentedMessagesTest, ThePagesQuoteTheLinesARunWrites) {
  const auto folded = [](const std::string& text, bool roff) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (roff && c == '\\' && i + 1 < text.size()) {
        // \- is a hyphen, \e a backslash; \& and the rest show nothing.
        const char next = text[++i];
        if (next == '-') out += '-';
        if (next == 'e') out += '\\';
        continue;
      }
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
      if (c == ' ' && !out.empty() && out.back() == ' ') continue;
      out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  const std::string hint = folded(kStopHint, false);  // "lostline: run 'lostline --check' to see why"
  const std::string pointer = hint.substr(std::string("lostline: ").size());
  struct Page {
    const char* Name;
    bool Roff;  // roff's escapes to undo; Markdown keeps its backslashes
    std::vector<std::string> Lines;
  };
  const std::vector<Page> pages = {
      {"packaging/lostline.1",
       true,
       {kStopNoConfig, kStopNoLog, kStopNoDatabase, kStopBusy, kStopNoLock, kStopNoMemory, kStopNoMemoryNoTrailer,
        kStopHint, kRunLockWaitLine, kDatabaseInUseLine, kDatabaseChangedLine, kDatabaseReplayStoppedLine,
        kJournalOutgrownLine, kHoldersUnprovenLine, "lostline: no lock on this board can be taken; " + pointer,
        " notices could not be written; " + pointer}},
      {"README.md",
       false,
       {kStopBusy, kStopNoLock, kStopHint, kRunLockWaitLine, "lostline: 2 notices could not be written; " + pointer}},
      {"docs/usage.md",
       false,
       {kStopNoConfig, kStopNoLog, kStopNoDatabase, kStopBusy, kStopNoLock, kStopNoMemory, kStopNoMemoryNoTrailer,
        kStopHint, kRunLockWaitLine, "lostline: no lock on this board can be taken; " + pointer,
        "lostline: 1 notice could not be written; " + pointer}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.Name);
    const std::string text = folded(SourceFile(page.Name), page.Roff);
    for (const std::string& line : page.Lines) {
      EXPECT_NE(text.find(folded(line, false)), std::string::npos) << line;
    }
  }
}

}  // namespace

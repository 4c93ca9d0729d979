// The README and the pages of docs/ show what the program prints on the demo
// board: the check, the console lines of a run and a notice. They must stay
// what the program prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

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

class DocumentedOutputTest : public ::testing::Test {
 protected:
  // The demo board, set up as demo/run-demo.sh sets it up.
  void SetUp() override {
    const std::string demo = std::string(LOSTLINE_SOURCE_DIR) + "/demo";
    for (const char* f : {"lostline.cfg", "LOSTLINE.MSG"}) {
      std::filesystem::copy_file(demo + "/" + f, dir_.file(f));
    }
    std::filesystem::copy(demo + "/LOGS", dir_.file("LOGS"));
    std::filesystem::create_directory(dir_.file("USERS"));
    std::filesystem::create_directory(dir_.file("DB"));
    const ProgramResult made = RunProgram(
        MkfixtureBinary(),
        {"--users", demo + "/users.txt", "--reclen", "1024", "--keylen", "25", dir_.file("DB/allusers")},
        dir_.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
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
  // The call the README quotes is the demo log's.
  const std::string log = SourceFile("demo/LOGS/ACTIVITY.LOG");
  EXPECT_NE(readme.find("\n    08:55 DROPPING CARRIER, 30 minutes remaining.\n"), std::string::npos);
  EXPECT_NE(log.find("\r\n08:55 DROPPING CARRIER, 30 minutes remaining.\r\n"), std::string::npos);
  EXPECT_NE(log.find("\r\n08:40 MARY JONES [node 2] connected at 2400 bps "), std::string::npos);
  EXPECT_NE(readme.find("`08:40 MARY JONES [node 2] connected at 2400 bps`"), std::string::npos);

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

}  // namespace

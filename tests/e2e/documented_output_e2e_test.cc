// The README shows what --check prints on the demo board: it must stay what
// the program prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tools/fixture/fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace {

// The lines of an indented block of `text` from the line `first` to the
// line `last`, without their four leading blanks.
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

TEST(DocumentedOutputTest, ReadmeShowsTheCheckOfTheDemoBoard) {
  ScratchDir dir;
  const std::string demo = std::string(LOSTLINE_SOURCE_DIR) + "/demo";
  for (const char* f : {"lostline.cfg", "LOSTLINE.MSG"}) {
    std::filesystem::copy_file(demo + "/" + f, dir.file(f));
  }
  std::filesystem::copy(demo + "/LOGS", dir.file("LOGS"));
  std::filesystem::create_directory(dir.file("USERS"));
  std::filesystem::create_directory(dir.file("DB"));
  // Built as demo/run-demo.sh builds it.
  const ProgramResult made = RunProgram(
      MkfixtureBinary(), {"--users", demo + "/users.txt", "--reclen", "1024", "--keylen", "25", dir.file("DB/allusers")},
      dir.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const ProgramResult check = RunProgram(LostlineBinary(), {"--check"}, dir.path());
  EXPECT_EQ(check.exitCode, 0);
  const std::string readme = ReadFileBytes(std::string(LOSTLINE_SOURCE_DIR) + "/README.md");
  EXPECT_EQ(Block(readme, "$ cd demo/run && ../../build/lostline --check", "A real run would go through."),
            check.out);
}

}  // namespace

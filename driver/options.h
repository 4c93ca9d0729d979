// The command line: the run itself takes no arguments; a sysop gets help,
// the version and a check that writes nothing.
#pragma once
#include <string>

enum class CommandKind {
  Run,      // no arguments: the run, as it always was
  Help,     // --help, -h, /?
  Version,  // --version
  Check,    // --check
  Unknown,  // anything else: refused before any file is touched
};

struct Command {
  CommandKind Kind = CommandKind::Run;
  bool New = false;     // --new: the run (or the check of one) takes only what the log gained
  std::string Refused;  // Unknown: the argument refused
  bool TooMany = false; // Unknown: an argument after a valid option
};

// Reads the arguments after the program name. Only one option is taken,
// and --new beside it or alone.
Command ParseCommandLine(int argc, const char* const* argv);

// "lostline <version>", without a line end.
std::string VersionText();
// The usage text of --help, lines ending in "\n".
std::string UsageText();
// The two lines on standard error for a refused command line.
std::string RefusalText(const Command& command);

// Exit codes of the options; the run itself always ends with 0.
constexpr int kExitOk = 0;
constexpr int kExitWouldStop = 1;
constexpr int kExitUsage = 2;

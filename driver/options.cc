#include "driver/options.h"

#include <string_view>

#ifndef LOSTLINE_VERSION
#error "LOSTLINE_VERSION comes from the build (the project version)"
#endif

Command ParseCommandLine(int argc, const char* const* argv) {
  Command command;
  bool taken = false;  // an option other than --new
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool isNew = arg == "--new";
    CommandKind kind = CommandKind::Unknown;
    if (arg == "--help" || arg == "-h" || arg == "/?") {
      kind = CommandKind::Help;
    } else if (arg == "--version") {
      kind = CommandKind::Version;
    } else if (arg == "--check") {
      kind = CommandKind::Check;
    }
    // --new goes with the run or the check, once; any other option stands
    // alone. Whatever else follows is refused too: a half-understood
    // command line must not do anything.
    const bool fits = isNew ? !command.New && (!taken || command.Kind == CommandKind::Check)
                            : kind != CommandKind::Unknown && !taken && (!command.New || kind == CommandKind::Check);
    if (!fits) {
      command.TooMany = taken || command.New;
      command.Kind = CommandKind::Unknown;
      command.Refused = std::string(arg);
      return command;
    }
    if (isNew) {
      command.New = true;
    } else {
      command.Kind = kind;
      taken = true;
    }
  }
  return command;
}

std::string VersionText() { return std::string("lostline ") + LOSTLINE_VERSION; }

namespace {

// Where the documents are: where the install prefix puts them on Linux
// (the build names the page and the documentation directory), unpacked
// beside the program on Windows (the zip). The page by its path, since man
// searches no prefix but its own.
const char* MoreText() {
#if defined(LOSTLINE_DOCS_BESIDE_PROGRAM)
  return "More in lostline.txt (the manual page) and README.md, in the folder of\n"
         "lostline.exe.\n";
#elif defined(LOSTLINE_DOC_DIR) && defined(LOSTLINE_MAN_PAGE)
  return "More in the manual page (man -l " LOSTLINE_MAN_PAGE ")\n"
         "and in README.md in " LOSTLINE_DOC_DIR ".\n";
#else
#error "LOSTLINE_DOC_DIR and LOSTLINE_MAN_PAGE come from the build (the install prefix)"
#endif
}

}  // namespace

std::string UsageText() {
  return "Usage: lostline [--new] [--check]\n"
         "       lostline --help | --version\n"
         "\n"
         "Leaves a notice for every BBS caller whose modem dropped carrier: reads\n"
         "the board's activity log, looks each such caller up in the user database\n"
         "and adds an entry to the caller's notice file USERn.BBS.\n"
         "\n"
         "It works in the current directory: lostline.cfg (five lines: sysop name,\n"
         "BBS name, user-file directory, activity log, user-database directory)\n"
         "and, if present, LOSTLINE.MSG (the sysop's own letter). The database is\n"
         "allusers.DAT, allusers.IX and a left-over journal allusers.DIA.\n"
         "\n"
         "Without options it runs and always ends with exit status 0.\n"
         "\n"
         "Options:\n"
         "  --check     report what a run would do, writing nothing: the\n"
         "              configuration, the database, every dropped carrier with\n"
         "              the user number it would get; exit status 0 when a run\n"
         "              would go through and write every notice, 1 when it\n"
         "              would stop or lose a notice\n"
         "  --new       notice only the calls the log gained since the last run\n"
         "              with --new (kept in lostline.pos); with --check, say where\n"
         "              that run would start reading\n"
         "  -h, --help  show this text (also /?)\n"
         "  --version   show the version\n"
         "\n"
         + std::string(MoreText());
}

std::string RefusalText(const Command& command) {
  const std::string first = command.TooMany
                                ? "lostline: one option at a time; '" + command.Refused + "' is one too many\n"
                                : "lostline: unknown option '" + command.Refused + "'\n";
  return first + "Try 'lostline --help' for the options.\n";
}

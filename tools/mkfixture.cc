// mkfixture: writes a user database (data, index and dialog file) from a
// readable description, or from a plain list of user names.
//
//   mkfixture DESCRIPTION OUTBASE
//   mkfixture --users USERLIST --reclen N [--keylen K] OUTBASE
//
// The format of both inputs is in tools/README.md.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tools/fixture/fixture.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mkfixture DESCRIPTION OUTBASE\n"
               "       mkfixture --users USERLIST --reclen N [--keylen K] OUTBASE\n");
  return 1;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mkfixture: %s\n", message.c_str());
  return 1;
}

bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ReadInput(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  out->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// One name a line; "# " lines and empty lines are skipped; a line "-" or
// "- NAME" is a deleted record (with the name still in it).
bool UsersFromList(const std::string& text, FixtureDb* db, std::string* error) {
  std::size_t start = 0;
  int lineNr = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    FixtureUser u;
    if (line == "-" || line.rfind("- ", 0) == 0) {
      u.deleted = true;
      u.name = line.size() > 2 ? line.substr(2) : std::string();
    } else {
      u.name = line;
    }
    if (u.name.size() > 255) {
      *error = "line " + std::to_string(lineNr) + ": name longer than 255 characters";
      return false;
    }
    db->users.push_back(u);
  }
  ChainFreedRecords(db);
  db->allocCount = static_cast<int32_t>(db->users.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  FixtureDb db;
  std::string dialog;
  std::string outBase;
  std::string error;
  std::string text;

  if (!args.empty() && args[0] == "--users") {
    std::string list;
    long recLen = -1, keyLen = 0;
    std::size_t i = 0;
    for (; i + 1 < args.size(); i += 2) {
      const std::string& opt = args[i];
      const char* value = args[i + 1].c_str();
      if (opt == "--users") {
        list = args[i + 1];
      } else if (opt == "--reclen") {
        if (!ParseInt(value, 26, 1 << 20, &recLen)) return Fail("bad --reclen " + args[i + 1]);
      } else if (opt == "--keylen") {
        if (!ParseInt(value, 1, 30, &keyLen)) return Fail("bad --keylen " + args[i + 1]);
      } else {
        break;
      }
    }
    if (i + 1 != args.size() || list.empty() || recLen < 0) return Usage();
    outBase = args[i];
    if (!ReadInput(list, &text)) return Fail("cannot read " + list);
    db.recLen = static_cast<int32_t>(recLen);
    if (keyLen > 0) {
      FixtureIndex ix;
      ix.keyLen = static_cast<int>(keyLen);
      db.indexes.push_back(ix);
    }
    if (!UsersFromList(text, &db, &error)) return Fail(list + ": " + error);
  } else {
    if (args.size() != 2 || args[0].rfind("--", 0) == 0) return Usage();
    outBase = args[1];
    if (!ReadInput(args[0], &text)) return Fail("cannot read " + args[0]);
    if (!ParseFixtureDescription(text, &db, &dialog, &error)) return Fail(args[0] + ": " + error);
  }

  try {
    WriteFixtureDb(db, outBase);
    // A file left from an earlier fixture of the same name would change the
    // meaning of this one (a stale journal is replayed at open).
    if (db.indexes.empty()) std::remove((outBase + ".IX").c_str());
    if (dialog.empty()) {
      std::remove((outBase + ".DIA").c_str());
    } else {
      WriteFileBytes(outBase + ".DIA", dialog);
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}

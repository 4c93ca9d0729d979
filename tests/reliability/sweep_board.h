// The fixture BBS of the failure sweeps, and what a run leaves of it: its
// configuration, activity log and message file, the notice files in USERS
// before the run, and a user database with the journal an interrupted
// session left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/activity_log.h"
#include "tests/support/expected_notice.h"
#include "tests/support/test_env.h"
#include "tools/fixture/fixture.h"

namespace sweep {

namespace fs = std::filesystem;

inline const std::string kSysop = "PAT SYSOP";
inline const std::string kBbs = "THE LOST LINE";
inline const std::string kTrailer = kNoticeTrailers;
inline const std::string kCtrlZ = "\x1A";

inline const std::string kStopConfig = "Unable to open LOSTLINE.CFG\n";
inline const std::string kStopLog = "Unable to open ACTIVITY.xxx\n";
inline const std::string kStopOpen = "Files could not be opened. Program aborting. \n";
inline const std::string kStopPagestack = "Pagestack is smaller than MaxHeight\n";
inline const std::string kCorrupt = "Data may be corrupt. 2000\n";

inline const std::vector<std::string> kLogLines = {
    "Log opened 21-DEC-26",
    StartLine("14:02", "JOHN SMITH", "21-DEC-26"),
    "14:05 Read mail",
    DropLine("14:31", 12),
    StartLine("15:00", "MARY JONES", "21-DEC-26"),
    DropLine("15:20", 30),
    StartLine("15:40", "WALTER NOBODY", "21-DEC-26"),  // no record names him
    DropLine("15:41", 50),
    StartLine("16:10", "JOHN SMITH", "22-DEC-26"),
    DropLine("16:45", 3),
    StartLine("17:00", "ANN LEE", "22-DEC-26"),
    "17:20 Logoff, 7 minutes remaining.",
    StartLine("17:30", "ANN LEE", "22-DEC-26"),
    DropLine("17:50", 5),
    StartLine("18:00", "MARY JONES", "22-DEC-26"),  // still on line when the log ends
};

inline const std::vector<std::string> kMessageLines = {
    "Your line dropped while you were on line.",
    "Please call again; the board keeps your place.",
    "                     The sysop",
};

// Notice files in USERS before the run. USER2 was written today and ends in
// a Ctrl-Z; USER3 dates from yesterday; USERLIST is no notice but gets the
// trailer lines too.
inline const std::string kUser2Before =
    "@CLS@\r\nEARLIER TODAY\r\nDropped carrier at   09:12  on 21-DEC-26\r\n" + kTrailer + kCtrlZ;
inline const std::string kUser3Before = "@CLS@\r\nYESTERDAY'S NOTICE\r\n" + kTrailer;
inline const std::string kUserListBefore = "SYSOP\r\nJOHN SMITH\r\nMARY JONES\r\nANN LEE\r\n";

// One dropped carrier that reaches a notice file, in log order.
struct NoticeEvent {
  std::string file;  // name in USERS
  std::string caller;
  std::string date;
  std::string time;
};

inline const std::vector<NoticeEvent> kEvents = {
    {"USER2.BBS", "JOHN SMITH", "21-DEC-26", "14:31"},
    {"USER3.BBS", "MARY JONES", "21-DEC-26", "15:20"},
    {"USER2.BBS", "JOHN SMITH", "22-DEC-26", "16:45"},
    {"USER4.BBS", "ANN LEE", "22-DEC-26", "17:50"},
};

constexpr int32_t kRecLen = 64;
constexpr int kKeyLen = 10;

inline std::string Entry19(const std::string& key, int recNr) {
  std::string e = key;
  e.resize(kKeyLen, ' ');
  PutLE32(e, recNr);
  e.resize(kKeyLen + 9, '\0');
  return e;
}

inline FixtureDb Database() {
  FixtureDb db;
  db.recLen = kRecLen;
  db.firstFree = -1;
  db.allocCount = 5;
  for (const char* n : {"SYSOP", "JOHN SMITH", "MARY JONES", "ANN LEE", "OLD USER"}) {
    db.users.push_back(FixtureUser{n});
  }
  FixtureIndex index;
  index.keyLen = kKeyLen;
  index.allocCount = 1;
  index.pages.push_back(
      FixturePage{1, 0, {Entry19("ANN LEE", 4), Entry19("JOHN SMITH", 2), Entry19("MARY JONES", 3)}});
  db.indexes.push_back(index);
  return db;
}

// The journal an interrupted BBS session left: page 1 rewritten, a new
// page 2, the index header, and record 5 freed (its old link replaced).
inline std::string Journal() {
  DialogBuilder d;
  d.Page(1, 1, 0,
         {Entry19("ANN LEE", 4), Entry19("JOHN SMITH", 2), Entry19("MARY JONES", 3),
          Entry19("SYSOP", 1)});
  d.Page(1, 2, 7, {Entry19("OLD USER", 5), Entry19("ZED", 6)});
  d.Header(1, HeaderImage(0, 0, 2, PageRecLen(kKeyLen), 1, 0, 0), -2);
  d.Header(0, HeaderImage(5, 1, 5, kRecLen, 1, 0, 0), -1);
  d.End();
  return d.bytes;
}

inline std::string LogBytes() { return CrlfLines(kLogLines); }
inline std::string MessageBytes() { return CrlfLines(kMessageLines); }
inline std::string ConfigBytes() {
  return Crlf(kSysop) + Crlf(kBbs) + Crlf("USERS") + Crlf("ACTIVITY.LOG") + Crlf("DB");
}

// Writes the whole BBS into `dir` (which must exist and be empty).
inline void BuildBbs(const std::string& dir) {
  fs::create_directory(dir + "/USERS");
  fs::create_directory(dir + "/DB");
  WriteFileBytes(dir + "/lostline.cfg", ConfigBytes());
  WriteFileBytes(dir + "/ACTIVITY.LOG", LogBytes());
  WriteFileBytes(dir + "/LOSTLINE.MSG", MessageBytes());
  WriteFileBytes(dir + "/USERS/USER2.BBS", kUser2Before);
  WriteFileBytes(dir + "/USERS/USER3.BBS", kUser3Before);
  WriteFileBytes(dir + "/USERS/USERLIST.BBS", kUserListBefore);
  SetFileAgeDays(dir + "/USERS/USER3.BBS", 1);
  WriteFixtureDb(Database(), dir + "/DB/allusers");
  WriteFileBytes(dir + "/DB/allusers.DIA", Journal());
}

// ---- what a run leaves ----

struct DbState {
  std::string dat, ix, dia;
  bool diaExists = false;
};

struct RunFiles {
  std::map<std::string, std::string> users;  // USERS/<name> -> bytes
  std::vector<std::string> strays;           // files that should not be there
  std::string log, cfg, msg;
  DbState db;
};

inline DbState ReadDb(const std::string& dir) {
  DbState s;
  s.dat = ReadFileBytes(dir + "/DB/allusers.DAT");
  s.ix = ReadFileBytes(dir + "/DB/allusers.IX");
  s.diaExists = fs::exists(dir + "/DB/allusers.DIA");
  if (s.diaExists) s.dia = ReadFileBytes(dir + "/DB/allusers.DIA");
  return s;
}

inline RunFiles ReadRunFiles(const std::string& dir) {
  RunFiles r;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir + "/USERS", ec)) {
    r.users[e.path().filename().string()] = ReadFileBytes(e.path().string());
  }
  const std::vector<std::string> top = {"lostline.cfg", "ACTIVITY.LOG", "LOSTLINE.MSG", "USERS", "DB"};
  for (auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (std::find(top.begin(), top.end(), n) == top.end()) r.strays.push_back(n);
  }
  for (auto& e : fs::directory_iterator(dir + "/DB", ec)) {
    const std::string n = e.path().filename().string();
    if (n != "allusers.DAT" && n != "allusers.IX" && n != "allusers.DIA") {
      r.strays.push_back("DB/" + n);
    }
  }
  r.log = ReadFileBytes(dir + "/ACTIVITY.LOG");
  r.cfg = ReadFileBytes(dir + "/lostline.cfg");
  r.msg = ReadFileBytes(dir + "/LOSTLINE.MSG");
  r.db = ReadDb(dir);
  return r;
}

}  // namespace sweep

// The small board of the whole-run tests: its sysop and name, the
// configuration that names its directories and the shape of its database.
#pragma once
#include <filesystem>
#include <string>

#include "tests/support/activity_log.h"
#include "tests/support/expected_notice.h"
#include "tools/fixture/fixture.h"

inline const std::string kBoardSysop = "PAT SYSOP";
inline const std::string kBoardName = "THE LOST LINE";

inline std::string BoardConfig(const std::string& userDir, const std::string& dbDir,
                               const std::string& logPath = "ACTIVITY.LOG") {
  return Crlf(kBoardSysop) + Crlf(kBoardName) + Crlf(userDir) + Crlf(logPath) + Crlf(dbDir);
}

// Records of 64 bytes and one index of 10-byte keys; no users yet.
inline FixtureDb BoardDb() {
  FixtureDb db;
  db.recLen = 64;
  FixtureIndex index;
  index.keyLen = 10;
  db.indexes.push_back(index);
  return db;
}

// USERS/ and DB/ in `dir` and the configuration that names them.
inline void MakeBoard(const std::string& dir) {
  std::filesystem::create_directory(dir + "/USERS");
  std::filesystem::create_directory(dir + "/DB");
  WriteFileBytes(dir + "/lostline.cfg", BoardConfig("USERS", "DB"));
}

// A board with one caller: JOHN SMITH, user 1, one dropped carrier.
inline void MakeOneCallerBoard(const std::string& dir) {
  MakeBoard(dir);
  FixtureDb db = BoardDb();
  db.users.push_back(FixtureUser{"JOHN SMITH"});
  WriteFixtureDb(db, dir + "/DB/allusers");
  WriteFileBytes(dir + "/ACTIVITY.LOG",
                 CrlfLines({StartLine("14:02", "JOHN SMITH", "21-DEC-26"), DropLine("14:31", 12)}));
}

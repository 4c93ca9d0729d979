// Runs with --new that follow a first one, cut at each write, create or
// delete by a power failure (what was committed stays, the rest is lost),
// or ended abruptly before each write (what was written stays); then the
// next runs, undisturbed. Judged by the files alone: each drop stands once
// in its notice, no line is torn, each notice ends in one trailer pair, and
// the notices are those an uncut sequence of runs leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/reliability/failure_model.h"
#include "tests/reliability/sweep_board.h"
#include "tests/reliability/worker_pool.h"
#include "tests/seam/fault_seam.h"

namespace {

using namespace sweep;

// True once a run with --new repairs a run cut at any write, and keeps one
// trailer pair at each notice's end; until then the cuts that need it skip.
constexpr bool kNewRunsRepairThemselves = true;

const std::string kDay = "22-DEC-26";

// The log the first run reads: a call still open at its end (ANN LEE's).
const std::vector<std::string> kFirstPart = {
    "Log opened 22-DEC-26",
    StartLine("09:02", "JOHN SMITH", kDay),
    "09:05 Read mail",
    DropLine("09:31", 12),
    StartLine("10:00", "SUE BROWN", kDay),
    DropLine("10:20", 30),
    StartLine("11:00", "MARY JONES", kDay),
    LogoffLine("11:05"),
    StartLine("11:30", "ANN LEE", kDay),
    "11:35 Read mail",
};

// What the log gains before the cut run: the open call drops, a caller with
// a notice drops twice in one minute, a new caller drops, and another call
// is still open at the end.
const std::vector<std::string> kSecondPart = {
    DropLine("11:50", 5),
    StartLine("12:00", "JOHN SMITH", kDay),
    DropLine("12:05", 3),
    StartLine("12:05", "JOHN SMITH", kDay),
    DropLine("12:05", 2),
    StartLine("12:30", "MARY JONES", kDay),
    DropLine("12:41", 9),
    StartLine("13:00", "SUE BROWN", kDay),
};

// What it gains before the run after the repair.
const std::vector<std::string> kThirdPart = {
    DropLine("13:10", 4),
    StartLine("13:20", "JOHN SMITH", kDay),
    DropLine("13:25", 1),
};

// USER3 is yesterday's and ends in the pair: the first drop of today starts
// it afresh. USER5 is today's and ends in the pair and a Ctrl-Z.
const std::string kUser3Before = "@CLS@\r\nYESTERDAY'S NOTICE\r\n" + kTrailer;
const std::string kUser5Before = "@CLS@\r\nEARLIER TODAY\r\n" + NoticeEntry("08:12", kDay) + kTrailer + kCtrlZ;
const std::string kUserListBefore = "SYSOP\r\nJOHN SMITH\r\nMARY JONES\r\nANN LEE\r\nSUE BROWN\r\n";

FixtureDb NewRunDatabase() {
  FixtureDb db;
  db.recLen = kRecLen;
  db.firstFree = -1;
  db.allocCount = 5;
  for (const char* n : {"SYSOP", "JOHN SMITH", "MARY JONES", "ANN LEE", "SUE BROWN"}) {
    db.users.push_back(FixtureUser{n});
  }
  FixtureIndex index;
  index.keyLen = kKeyLen;
  index.allocCount = 1;
  index.pages.push_back(FixturePage{1,
                                    0,
                                    {Entry19("ANN LEE", 4), Entry19("JOHN SMITH", 2), Entry19("MARY JONES", 3),
                                     Entry19("SUE BROWN", 5), Entry19("SYSOP", 1)}});
  db.indexes.push_back(index);
  return db;
}

void BuildNewRunBoard(const std::string& dir) {
  fs::create_directory(dir + "/USERS");
  fs::create_directory(dir + "/DB");
  WriteFileBytes(dir + "/lostline.cfg", ConfigBytes());
  WriteFileBytes(dir + "/ACTIVITY.LOG", CrlfLines(kFirstPart));
  WriteFileBytes(dir + "/LOSTLINE.MSG", MessageBytes());
  WriteFileBytes(dir + "/USERS/USER3.BBS", kUser3Before);
  SetFileAgeDays(dir + "/USERS/USER3.BBS", 1);
  WriteFileBytes(dir + "/USERS/USER5.BBS", kUser5Before);
  WriteFileBytes(dir + "/USERS/USERLIST.BBS", kUserListBefore);
  WriteFixtureDb(NewRunDatabase(), dir + "/DB/allusers");
}

void Grow(const std::string& dir, const std::vector<std::string>& lines) {
  const std::string log = dir + "/ACTIVITY.LOG";
  WriteFileBytes(log, ReadFileBytes(log) + CrlfLines(lines));
}

// ---- what the notices must hold ----

// The notices after the first `runs` runs, each drop once and one trailer
// pair at the end; `credit` is line 3 of a fresh notice.
std::map<std::string, std::string> ModelNotices(int runs, const std::string& credit) {
  const auto fresh = [&](const std::string& first) {
    std::string s = NoticeHead(kBbs, kSysop, first, credit);
    for (const std::string& line : kMessageLines) s += Crlf(line);
    return s;
  };
  const auto entries = [](const std::vector<std::vector<std::string>>& perRun, int upTo) {
    std::string s;
    for (int r = 0; r < upTo && r < static_cast<int>(perRun.size()); ++r) {
      for (const std::string& time : perRun[static_cast<std::size_t>(r)]) s += NoticeEntry(time, kDay);
    }
    return s;
  };
  std::map<std::string, std::string> m;
  m["USER2.BBS"] = fresh("JOHN") + entries({{"09:31"}, {"12:05", "12:05"}, {"13:25"}}, runs) + kTrailer;
  m["USER3.BBS"] = runs >= 2 ? fresh("MARY") + entries({{}, {"12:41"}}, runs) + kTrailer : kUser3Before;
  if (runs >= 2) m["USER4.BBS"] = fresh("ANN") + entries({{}, {"11:50"}}, runs) + kTrailer;
  m["USER5.BBS"] = "@CLS@\r\nEARLIER TODAY\r\n" + NoticeEntry("08:12", kDay) +
                   entries({{"10:20"}, {}, {"13:10"}}, runs) + kTrailer;
  // No run with --new writes what it gave no entry: the list stays as it was.
  m["USERLIST.BBS"] = kUserListBefore;
  return m;
}

std::vector<std::string> Lines(const std::string& bytes, bool* torn) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  *torn = at != bytes.size();
  return lines;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What is wrong with the notices left, first the drops, then the trailer
// pair, then any byte against `uncut`; "" when nothing. The trailer pair is
// judged only with `pairs`.
std::string JudgeNotices(const std::map<std::string, std::string>& users,
                         const std::map<std::string, std::string>& model,
                         const std::map<std::string, std::string>& uncut, bool pairs) {
  for (const auto& [name, want] : model) {
    const auto it = users.find(name);
    if (it == users.end()) return name + " is missing";
    bool torn = false, ignored = false;
    const std::vector<std::string> got = Lines(it->second, &torn);
    if (torn) return name + " ends in a torn line";
    std::map<std::string, int> count;
    for (const std::string& l : Lines(want, &ignored)) ++count[l];
    // The lines an uncut sequence writes are no torn ones, whatever it
    // does with the trailer pair.
    std::set<std::string> known;
    if (uncut.count(name) != 0) {
      for (const std::string& l : Lines(uncut.at(name), &ignored)) known.insert(l);
    }
    std::map<std::string, int> seen;
    for (const std::string& l : got) {
      if (count.count(l) == 0 && known.count(l) == 0) return name + " holds a torn or foreign line [" + l + "]";
      ++seen[l];
    }
    for (const auto& [line, n] : count) {
      if (line.rfind("Dropped carrier at", 0) != 0) continue;
      if (seen[line] < n) return name + " lost [" + line + "]";
      if (seen[line] > n) return name + " holds [" + line + "] " + std::to_string(seen[line]) + " times";
    }
    if (pairs && Occurrences(want, kTrailer) == 0) {
      const std::size_t n = Occurrences(it->second, kTrailer);
      if (n != 0) return name + " holds " + std::to_string(n) + " trailer pairs, and no run gave it an entry";
    } else if (pairs) {
      const std::size_t n = Occurrences(it->second, kTrailer);
      if (n != 1 || it->second.size() < kTrailer.size() ||
          it->second.compare(it->second.size() - kTrailer.size(), kTrailer.size(), kTrailer) != 0) {
        return name + " holds " + std::to_string(n) + " trailer pairs, not one at its end";
      }
    }
  }
  for (const auto& [name, bytes] : users) {
    if (model.count(name) == 0) return "a notice file too many: " + name;
    const auto it = uncut.find(name);
    if (it == uncut.end()) return name + " is not among an uncut sequence's notices";
    if (it->second != bytes) {
      return name + " differs from an uncut sequence's (" + std::to_string(Occurrences(bytes, kTrailer)) +
             " trailer pairs, the uncut " + std::to_string(Occurrences(it->second, kTrailer)) + ")";
    }
  }
  if (users.size() != uncut.size()) return "a notice file fewer than an uncut sequence leaves";
  return "";
}

// ---- the runs ----

// The program's own lines on standard error begin "lostline: "; anything
// else there (a sanitizer's report) is a problem, as are a hang and a signal.
std::string Problems(const ProgramResult& r) {
  if (r.timedOut) return "hung (killed after the time limit)";
  if (r.signal != 0) return "ended by signal " + std::to_string(r.signal);
  std::size_t at = 0;
  while (at < r.err.size()) {
    std::size_t end = r.err.find('\n', at);
    if (end == std::string::npos) end = r.err.size();
    if (r.err.compare(at, 10, "lostline: ") != 0) return "standard error: " + r.err.substr(at, 2000);
    at = end + 1;
  }
  return "";
}

// An undisturbed run with --new; "" or what went wrong.
std::string RunNew(const std::string& dir, const std::string& which,
                   std::map<std::string, long>* counts = nullptr) {
  std::vector<std::string> args = {"--new"};
  const std::string countsFile = dir + ".counts";
  if (counts != nullptr) args.insert(args.end(), {"--counts", countsFile});
  ProgramResult r = RunProgram(FaultyBinary(), args, dir, kRunTimeLimitMs);
  if (LostByTheEmulator(r)) r = RunProgram(FaultyBinary(), args, dir, kRunTimeLimitMs);
  const std::string problems = Problems(r);
  if (!problems.empty()) return which + ": " + problems;
  if (r.exitCode != 0) return which + ": exit code " + std::to_string(r.exitCode);
  if (counts != nullptr) {
    *counts = ReadCallCounts(countsFile);
    fs::remove(countsFile);
  }
  return "";
}

std::map<std::string, std::string> Notices(const std::string& dir) {
  std::map<std::string, std::string> users;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir + "/USERS", ec)) {
    users[e.path().filename().string()] = ReadFileBytes(e.path().string());
  }
  return users;
}

// What a cut run may have changed: the notices and the position.
struct Mutable {
  std::map<std::string, std::string> users;
  std::string pos, posOld;
};

Mutable ReadMutable(const std::string& dir) {
  const auto read = [&](const char* name) {
    const std::string path = dir + "/" + name;
    return fs::exists(path) ? ReadFileBytes(path) : std::string("<none>");
  };
  return Mutable{Notices(dir), read("lostline.pos"), read("lostline.pos.old")};
}

// Files that should not be there after the runs, besides the board's own
// and the position with its copy.
std::string Strays(const std::string& dir) {
  const std::vector<std::string> top = {"lostline.cfg", "ACTIVITY.LOG", "LOSTLINE.MSG", "USERS",
                                        "DB",           "lostline.pos", "lostline.pos.old"};
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (std::find(top.begin(), top.end(), n) == top.end()) return n;
  }
  for (auto& e : fs::directory_iterator(dir + "/DB", ec)) {
    const std::string n = e.path().filename().string();
    if (n != "allusers.DAT" && n != "allusers.IX") return "DB/" + n;
  }
  return "";
}

// The uncut sequence: the first run, the growth, the second run (counted),
// the growth, the third run.
struct Uncut {
  std::map<std::string, long> counts;  // the second run's calls
  std::map<std::string, std::string> afterSecond, afterThird;
  std::map<std::string, std::string> modelSecond, modelThird;
  DbState db;
};

Uncut TakeUncut(const std::string& root) {
  Uncut u;
  const std::string dir = root + "/uncut";
  fs::create_directory(dir);
  BuildNewRunBoard(dir);
  EXPECT_EQ(RunNew(dir, "first run"), "");
  Grow(dir, kSecondPart);
  EXPECT_EQ(RunNew(dir, "second run", &u.counts), "");
  u.afterSecond = Notices(dir);
  Grow(dir, kThirdPart);
  EXPECT_EQ(RunNew(dir, "third run"), "");
  u.afterThird = Notices(dir);
  u.db = ReadDb(dir);
  const std::string credit = CreditLine(u.afterSecond.count("USER4.BBS") ? u.afterSecond.at("USER4.BBS") : "");
  EXPECT_EQ(credit.rfind("     LOSTLINE.EXE ", 0), 0u) << credit;
  u.modelSecond = ModelNotices(2, credit);
  u.modelThird = ModelNotices(3, credit);
  EXPECT_EQ(Strays(dir), "");
  return u;
}

// One cut: its plan, and the exit the cut run ends with.
struct CutPlan {
  const char* option;  // --power-loss or --crash-write
  long k;
  int exitCode;
};

// The second run cut, and, for a second cut, the run after it cut too.
using Cuts = std::vector<CutPlan>;

std::string Describe(const Cuts& cuts) {
  std::string s;
  for (const CutPlan& p : cuts) s += (s.empty() ? "" : ", then ") + std::string(p.option) + " " + std::to_string(p.k);
  return s;
}

// What one case came to.
struct CaseResult {
  std::string failure;  // "" when it held
  std::string left;     // what the first cut left, for the histogram
  bool changed = false; // the first cut left a notice or the position changed
  std::map<std::string, long> counts;  // the calls of the run after the cuts
  bool lostByTheEmulator = false;      // a cut run ended without a word: once more
};

CaseResult Failed(const std::string& why) { return CaseResult{why, "", false, {}, false}; }

// The board, the first run, the growth, the cut runs; then the run after
// them (counted) and the run after a further growth, each judged.
CaseResult RunCase(const std::string& dir, const Cuts& cuts, const Uncut& uncut) {
  CaseResult c;
  const std::string where = Describe(cuts) + ": ";
  BuildNewRunBoard(dir);
  if (std::string f = RunNew(dir, "first run"); !f.empty()) return Failed(where + f);
  Grow(dir, kSecondPart);
  const Mutable before = ReadMutable(dir);
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const CutPlan& plan = cuts[i];
    const std::string which = i == 0 ? "cut run: " : "cut run after the cut: ";
    const ProgramResult cut =
        RunProgram(FaultyBinary(), {"--new", plan.option, std::to_string(plan.k)}, dir, kRunTimeLimitMs);
    if (LostByTheEmulator(cut)) {
      CaseResult lost = Failed(where + which + "lost by the emulator");
      lost.lostByTheEmulator = true;
      return lost;
    }
    if (std::string p = Problems(cut); !p.empty()) return Failed(where + which + p);
    if (cut.exitCode != plan.exitCode) return Failed(where + which + "exit code " + std::to_string(cut.exitCode));
    if (i > 0) continue;
    const Mutable left = ReadMutable(dir);
    const bool posMoved = left.pos != before.pos || left.posOld != before.posOld;
    // A notice the cut created and left empty holds nothing: any run starts
    // it afresh.
    bool noticesChanged = left.users.size() < before.users.size();
    for (const auto& [name, bytes] : left.users) {
      const auto it = before.users.find(name);
      if (it == before.users.end() ? !bytes.empty() : it->second != bytes) noticesChanged = true;
    }
    c.changed = posMoved || noticesChanged;
    c.left = std::string(posMoved ? "position moved" : "position as before") + ", " +
             (noticesChanged ? "notices changed" : "notices as before");
  }

  const bool pairs = kNewRunsRepairThemselves;
  if (std::string f = RunNew(dir, "the run after the cut", &c.counts); !f.empty()) {
    c.failure = where + f;
    return c;
  }
  if (std::string j = JudgeNotices(Notices(dir), uncut.modelSecond, uncut.afterSecond, pairs); !j.empty()) {
    c.failure = where + "after the run after the cut: " + j;
    return c;
  }
  Grow(dir, kThirdPart);
  if (std::string f = RunNew(dir, "the run after that"); !f.empty()) {
    c.failure = where + f;
    return c;
  }
  if (std::string j = JudgeNotices(Notices(dir), uncut.modelThird, uncut.afterThird, pairs); !j.empty()) {
    c.failure = where + "after the run after that: " + j;
    return c;
  }
  const RunFiles end = ReadRunFiles(dir);
  if (end.log != CrlfLines(kFirstPart) + CrlfLines(kSecondPart) + CrlfLines(kThirdPart) ||
      end.cfg != ConfigBytes() || end.msg != MessageBytes()) {
    c.failure = where + "the log, the configuration or the message file was changed";
  } else if (end.db.dat != uncut.db.dat || end.db.ix != uncut.db.ix || end.db.diaExists) {
    c.failure = where + "the database differs from an uncut sequence's";
  } else if (std::string s = Strays(dir); !s.empty()) {
    c.failure = where + "unexpected file " + s;
  }
  return c;
}

// Runs every case on the worker pool.
std::vector<CaseResult> RunCases(const std::vector<Cuts>& cases, const Uncut& uncut, const std::string& root) {
  std::vector<CaseResult> results(cases.size());
  RunParallel(static_cast<int>(cases.size()), root, [&](int i, const std::string& dir) {
    CaseResult& c = results[static_cast<std::size_t>(i)];
    c = RunCase(dir, cases[static_cast<std::size_t>(i)], uncut);
    if (c.lostByTheEmulator) {  // once more, on a fresh board
      fs::remove_all(dir);
      fs::create_directory(dir);
      c = RunCase(dir, cases[static_cast<std::size_t>(i)], uncut);
    }
    return std::string();
  });
  return results;
}

// Runs every case and judges it. A case whose first cut left the board
// changed needs the repair; until runs with --new make it, such cases are
// run and their outcome shown, but only the others are held to the rules,
// and the test skips.
void Sweep(const std::string& title, const std::vector<Cuts>& cases, const Uncut& uncut, const std::string& root) {
  const std::vector<CaseResult> results = RunCases(cases, uncut, root);
  std::map<std::string, int> held, setAside;
  bool afterAPositionWrite = false;
  for (const CaseResult& c : results) {
    if (c.left == "position moved, notices as before") afterAPositionWrite = true;
    if (!kNewRunsRepairThemselves && c.changed) {
      ++setAside[c.left + ": " + (c.failure.empty() ? "held" : c.failure.substr(c.failure.find(": ") + 2))];
    } else if (!c.failure.empty()) {
      ADD_FAILURE() << c.failure;
    } else {
      ++held[c.left];
    }
  }
  std::cout << title << ": " << cases.size() << " cases, each followed by two runs\n";
  for (const auto& [what, n] : held) std::cout << "  " << n << "  " << what << "\n";
  // Only the power cut keeps the notices back while a write of the
  // position went through.
  if (!cases.empty() && std::string(cases.front().front().option) == "--power-loss") {
    EXPECT_TRUE(afterAPositionWrite) << "no cut fell right after a write of the position";
  }
  if (setAside.empty()) return;
  int n = 0;
  std::cout << "  not held to the rules yet, the cut left the board changed:\n";
  for (const auto& [what, count] : setAside) {
    std::cout << "    " << count << "  " << what << "\n";
    n += count;
  }
  GTEST_SKIP() << n << " cases need runs with --new that repair a cut one (kNewRunsRepairThemselves)";
}

// The cuts of a run that made `counts`: a power cut before each change and
// once at its end, or an abrupt end before each write (and, with `beyond`,
// one write past the run's: it goes through).
std::vector<CutPlan> CutsOf(const char* option, const std::map<std::string, long>& counts, bool beyond) {
  const auto n = [&](const char* s) { return counts.count(s) ? counts.at(s) : 0; };
  std::vector<CutPlan> plans;
  if (std::string(option) == "--power-loss") {
    const long changes = n("write") + n("create") + n("delete");
    for (long k = 1; k <= changes + 1; ++k) plans.push_back({option, k, kFaultCrashStatus});
    return plans;
  }
  const long writes = n("write");
  for (long k = 1; k <= writes + (beyond ? 1 : 0); ++k) {
    plans.push_back({option, k, k <= writes ? kFaultCrashStatus : 0});
  }
  return plans;
}

const char* const kModels[] = {"--power-loss", "--crash-write"};

TEST(NewRunSweep, RunsInARowHoldEachDropOnceAndOneTrailerPair) {
  ScratchDir root;
  const Uncut u = TakeUncut(root.path());
  ASSERT_FALSE(HasFailure());
  if (!kNewRunsRepairThemselves) GTEST_SKIP() << "needs one trailer pair per notice (kNewRunsRepairThemselves)";
  for (const auto& [after, got, model] : {std::tuple{"second run", &u.afterSecond, &u.modelSecond},
                                          std::tuple{"third run", &u.afterThird, &u.modelThird}}) {
    SCOPED_TRACE(after);
    EXPECT_EQ(JudgeNotices(*got, *model, *model, true), "");
    EXPECT_EQ(*got, *model);
  }
}

// Each cut of the second run, by a power failure and by an abrupt end.
TEST(NewRunSweep, ACutAtEachWriteOfASecondRunIsRepairedByTheNext) {
  ScratchDir root;
  const Uncut u = TakeUncut(root.path());
  ASSERT_FALSE(HasFailure());
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    std::vector<Cuts> cases;
    for (const CutPlan& p : CutsOf(model, u.counts, true)) cases.push_back({p});
    ASSERT_GT(cases.size(), 5u);
    Sweep(std::string("Cuts of a second run with --new, ") + model, cases, u, root.path());
  }
}

// The run that repairs a cut is cut too, at each of its writes: the run
// after it repairs both.
TEST(NewRunSweep, ACutOfTheRunThatRepairsACutIsRepairedByTheNext) {
  ScratchDir root;
  const Uncut u = TakeUncut(root.path());
  ASSERT_FALSE(HasFailure());
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    std::vector<Cuts> firsts;
    for (const CutPlan& p : CutsOf(model, u.counts, false)) firsts.push_back({p});
    const std::vector<CaseResult> repairs = RunCases(firsts, u, root.path());
    std::vector<Cuts> cases;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      // A cut that left the board as it was leaves nothing to repair.
      if (!repairs[i].changed || repairs[i].counts.empty()) continue;
      for (const CutPlan& p : CutsOf(model, repairs[i].counts, false)) cases.push_back({firsts[i][0], p});
    }
    Sweep(std::string("Cuts of a second run with --new and of the run after it, ") + model, cases, u, root.path());
  }
}

}  // namespace

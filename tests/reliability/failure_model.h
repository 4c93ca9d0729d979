// The model of what a run may leave behind when one thing goes wrong, and
// the steps that run the program on the board and compare what it left with
// the model.
//
// The oracle: a run disturbed by one failure must leave the files exactly
// as a run with one of a known set of single disturbances leaves them (a
// notice lost, cut short or started afresh, the scan ended early, a
// trailer lost, ...). The model computes each of those end states from the
// fixture; a partly written piece is matched as any prefix of it. The
// database must be as before the replay or as after it, and the activity
// log, the configuration and the message file are never touched.
//
// Map: the model of the notice files (pieces and prefixes, the Ctrl-Z
// cut); the disturbances and their end states (Model); what a run left and
// how it is compared; the process's problems (standard error, signals,
// hangs); the reference run and the next run that must repair.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/lookup.h"
#include "driver/run.h"
#include "tests/reliability/sweep_board.h"
#include "tests/support/expected_notice.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace sweep {

// Generous: a sanitizer build on a busy two-core machine is slow, and a
// run that passes this has hung.
constexpr int kRunTimeLimitMs = 30000;

// ---- the model of the notice files ----

// A piece of a file: fixed bytes, or any prefix of them (a write cut short).
struct Seg {
  std::string text;
  bool anyPrefix = false;
};

struct ModelFile {
  bool exists = false;
  bool stale = false;  // last written on an earlier day
  std::vector<Seg> segs;
  bool passedOver = false;  // the trailer pass leaves it alone
};

using ModelFiles = std::map<std::string, ModelFile>;

inline bool AllFixed(const ModelFile& f) {
  for (const Seg& s : f.segs) {
    if (s.anyPrefix) return false;
  }
  return true;
}

inline std::string Concat(const std::vector<Seg>& segs, std::size_t from, std::size_t to) {
  std::string all;
  for (std::size_t i = from; i < to; ++i) all += segs[i].text;
  return all;
}

// Opening for appending cuts the file at the first Ctrl-Z of its last 128
// bytes, together with the Ctrl-Z bytes right before it. A file that ends in
// a cut-short piece holds no Ctrl-Z there: none of the pieces written
// contains one.
inline void CutAtCtrlZ(ModelFile& f) {
  if (!AllFixed(f)) return;
  std::string all = Concat(f.segs, 0, f.segs.size());
  const std::size_t start = all.size() > 128 ? all.size() - 128 : 0;
  std::size_t z = all.find('\x1A', start);
  if (z != std::string::npos) {
    // A run of Ctrl-Z bytes that begins before the stretch goes whole.
    if (z == start) {
      while (z > 0 && all[z - 1] == '\x1A') --z;
    }
    all.resize(z);
  }
  f.segs = {Seg{all}};
}

// A notice file that holds nothing before its end mark is started afresh.
inline bool HoldsNothing(const ModelFile& f) {
  ModelFile cut = f;
  CutAtCtrlZ(cut);
  return AllFixed(cut) && Concat(cut.segs, 0, cut.segs.size()).empty();
}

inline bool Matches(const ModelFile& f, const std::string& actual) {
  std::size_t cut = f.segs.size();
  for (std::size_t i = 0; i < f.segs.size(); ++i) {
    if (f.segs[i].anyPrefix) cut = i;
  }
  if (cut == f.segs.size()) return actual == Concat(f.segs, 0, f.segs.size());
  const std::string before = Concat(f.segs, 0, cut);
  const std::string after = Concat(f.segs, cut + 1, f.segs.size());
  if (actual.size() < before.size() + after.size()) return false;
  if (actual.compare(0, before.size(), before) != 0) return false;
  if (actual.compare(actual.size() - after.size(), after.size(), after) != 0) return false;
  const std::string middle =
      actual.substr(before.size(), actual.size() - before.size() - after.size());
  return f.segs[cut].text.compare(0, middle.size(), middle) == 0 &&
         middle.size() <= f.segs[cut].text.size();
}

// One way a run can be disturbed. `at` names the notice event, the trailer
// (in the order the pass meets the files) or, for a crash, the step.
struct Disturbance {
  enum Kind {
    None,
    Lost,           // the notice never reached its file
    Partial,        // the notice's writing was cut short
    CreateFailed,   // the fresh file could not be created
    ProbeFailed,    // a failed probe made today's file look absent: the
                    // progress line is written, the file is left as it was
    AppendOnly,     // the stale file was not deleted: the entry was appended
    AppendFailed,   // today's file did not open for appending: "Unable to
                    // write", the file as it was
    Unstarted,      // a notice started afresh whose text did not reach its
                    // file: left empty, the trailer pass passes over it
    BuiltinLetter,  // the message file could not be opened
    LetterCut,      // the message file's reading failed after `arg` lines
    Unwritten,      // from notice `at` on the disk is full: files are cut and
                    // created, but no text reaches them
    ScanCut,        // the log's reading failed after `at` notices
    TrailerLost,
    TrailerPartial,
    TrailersStop,   // the directory search ended before trailer `at`
    TrailersUnwritten,  // from trailer `at` on the disk is full: files are cut only
    CloseFailed,    // the database's close failed
    StopConfig,
    StopLog,
    StopOpen,
    StopPagestack,
    Crash,          // the process ended at step `at`; arg 1: that step cut short
  };
  Kind kind = None;
  int at = -1;
  int arg = 0;
  // The failure lasts: every DOS call after it fails too, so every later
  // notice is lost (its lookup fails), the trailer pass ends and so does the
  // database's close.
  bool lasting = false;
};

inline std::string Describe(const Disturbance& d) {
  static const char* const names[] = {
      "none",          "notice lost",    "notice cut short", "create failed",
      "probe failed",  "appended",       "append failed",    "not started",      "built-in letter",  "letter cut",
      "disk full",     "scan ended",     "trailer lost",     "trailer cut short",
      "trailers stopped", "disk full in the trailers", "close failed", "stop: config",
      "stop: log",     "stop: open",     "stop: pagestack",  "crash"};
  std::string s = names[d.kind];
  if (d.kind == Disturbance::Crash) {
    if (d.at < 0) return "crash before the first notice";
    return "crash in step " + std::to_string(d.at) + (d.arg == 1 ? ", cut short" : ", before it");
  }
  if (d.at >= 0) s += " at " + std::to_string(d.at);
  if (d.kind == Disturbance::LetterCut) s += " after " + std::to_string(d.arg) + " lines";
  if (d.lasting) s += ", then every call fails";
  return s;
}

enum class DbExpect {
  Replayed,         // after the replay, journal gone, IndexSuspect 0
  ReplayedSuspect,  // the same, IndexSuspect 0 or 1
  Untouched,        // as before the run, journal in place
  Consistent,       // before, during or after the replay; checked by a rerun
};

struct Expected {
  Disturbance d;
  ModelFiles files;
  std::string out;
  bool checkOut = true;
  DbExpect db = DbExpect::Replayed;
};

class Model {
 public:
  // `credit` is line 3 of a fresh notice: its text is the program's own.
  explicit Model(std::string credit) : credit_(std::move(credit)) {}

  static ModelFiles Initial() {
    ModelFiles files;
    files["USER2.BBS"] = ModelFile{true, false, {Seg{kUser2Before}}};
    files["USER3.BBS"] = ModelFile{true, true, {Seg{kUser3Before}}};
    files["USERLIST.BBS"] = ModelFile{true, false, {Seg{kUserListBefore}}};
    return files;
  }

  static std::string ProgressLine(const NoticeEvent& ev) {
    std::string line = "Writeing   USERS\\" + ev.file;
    if (line.size() < 49) line.resize(49, ' ');
    return line + "TO: " + ev.caller + "\n";
  }

  // The line that follows the progress line of a notice not written whole.
  static std::string UnableLine(const NoticeEvent& ev) {
    return "Unable to write USERS\\" + ev.file + "\n";
  }

  static std::string EntryLine(const NoticeEvent& ev) { return NoticeEntry(ev.time, ev.date); }

  static std::string FirstName(const std::string& caller) {
    const std::size_t space = caller.find(' ');
    return space == std::string::npos ? "" : caller.substr(0, space);
  }

  std::string Fresh(const NoticeEvent& ev, const Disturbance& d, bool disturbed) const {
    std::string s = NoticeHead(kBbs, kSysop, FirstName(ev.caller), credit_);
    if (disturbed && d.kind == Disturbance::BuiltinLetter) {
      s += kBuiltInLetter;
    } else {
      const std::size_t keep = disturbed && d.kind == Disturbance::LetterCut
                                   ? static_cast<std::size_t>(d.arg)
                                   : kMessageLines.size();
      for (std::size_t i = 0; i < keep && i < kMessageLines.size(); ++i) s += Crlf(kMessageLines[i]);
    }
    return s + EntryLine(ev);
  }

  // One notice as the run writes it; `disturbed` when `d` falls on it.
  void ApplyNotice(ModelFiles& files, std::string& out, const NoticeEvent& ev,
                   const Disturbance& d, bool disturbed) const {
    using K = Disturbance;
    const K::Kind kind = disturbed ? d.kind : K::None;
    if (kind == K::Lost) return;
    ModelFile& f = files[ev.file];
    bool fresh = !f.exists || f.stale || HoldsNothing(f);
    // Only lasting failures make a stale file look absent: a single one
    // leaves the next probe to find it.
    if (kind == K::ProbeFailed && f.exists && (!f.stale || d.lasting)) {
      out += ProgressLine(ev) + UnableLine(ev);  // the create of a new file is refused
      return;
    }
    if (kind == K::Unwritten) {
      if (fresh) {
        out += ProgressLine(ev) + UnableLine(ev);
        f = ModelFile{true, false, {}};
      } else {
        CutAtCtrlZ(f);
        out += UnableLine(ev);  // the entry did not reach it
      }
      return;
    }
    // A stale file whose date could not be read counts as today's: an
    // append that fails then says so the same way.
    if (kind == K::AppendFailed) {
      if (!fresh || f.stale) out += UnableLine(ev);
      return;
    }
    if (kind == K::Unstarted && fresh) {
      out += ProgressLine(ev) + UnableLine(ev);
      f = ModelFile{true, false, {}, true};
      return;
    }
    if (kind == K::AppendOnly && f.exists && f.stale) fresh = false;
    if (fresh) {
      out += ProgressLine(ev);
      if (kind == K::CreateFailed) {
        out += UnableLine(ev);
        f = ModelFile{};
        return;
      }
      if (kind == K::Partial) out += UnableLine(ev);
      f.exists = true;
      f.stale = false;
      f.segs = {Seg{Fresh(ev, d, disturbed), kind == K::Partial}};
      return;
    }
    CutAtCtrlZ(f);
    f.stale = false;
    if (kind == K::Partial) out += UnableLine(ev);
    f.segs.push_back(Seg{EntryLine(ev), kind == K::Partial});
  }

  static std::vector<std::string> TrailerOrder(const ModelFiles& files) {
    std::vector<std::string> names;
    for (const auto& [name, f] : files) {
      if (f.exists) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Expected Simulate(const Disturbance& d) const {
    using K = Disturbance;
    Expected e;
    e.d = d;
    e.files = Initial();
    switch (d.kind) {
      case K::StopConfig:
        e.out = kStopConfig;
        e.db = DbExpect::Untouched;
        return e;
      case K::StopLog:
        e.out = kStopLog;
        e.db = DbExpect::Untouched;
        return e;
      case K::StopPagestack:
        e.out = kStopPagestack;
        e.db = DbExpect::Untouched;
        return e;
      case K::StopOpen:
        e.out = kStopOpen;
        e.db = DbExpect::Consistent;
        return e;
      default:
        break;
    }
    const bool crash = d.kind == K::Crash;
    if (crash) {
      e.checkOut = false;
      e.db = DbExpect::Consistent;
    }
    if (crash && d.at < 0) return e;
    // A crash cuts the step it falls on short or leaves it undone.
    const Disturbance crashStep{d.arg == 1 ? K::Partial : K::Lost, d.at, 0};

    // The kinds up to Unwritten are the ones that fall on a notice.
    const bool onNotice = d.kind >= K::Lost && d.kind <= K::Unwritten;
    const int events = d.kind == K::ScanCut ? d.at : static_cast<int>(kEvents.size());
    for (int i = 0; i < events; ++i) {
      if (crash && i == d.at) {
        ApplyNotice(e.files, e.out, kEvents[static_cast<std::size_t>(i)], crashStep, true);
        return e;
      }
      if (onNotice && i > d.at) {
        if (d.lasting) break;  // every later lookup fails
        if (d.kind == K::Unwritten) {
          ApplyNotice(e.files, e.out, kEvents[static_cast<std::size_t>(i)], d, true);
          continue;
        }
      }
      const bool here = d.at == i && onNotice;
      ApplyNotice(e.files, e.out, kEvents[static_cast<std::size_t>(i)], d, here);
    }
    const std::vector<std::string> order = TrailerOrder(e.files);
    for (int j = 0; j < static_cast<int>(order.size()); ++j) {
      const int step = static_cast<int>(kEvents.size()) + j;
      if (d.kind == K::TrailersStop && j >= d.at) break;
      // After a lasting failure the directory search fails as well.
      const bool onTrailer =
          d.kind == K::TrailerLost || d.kind == K::TrailerPartial || d.kind == K::TrailersStop;
      if (d.lasting && (onNotice || (onTrailer && j > d.at))) break;
      ModelFile& f = e.files[order[static_cast<std::size_t>(j)]];
      if (f.passedOver) continue;
      if ((d.kind == K::Unwritten) || (d.kind == K::TrailersUnwritten && j >= d.at)) {
        CutAtCtrlZ(f);
        continue;
      }
      const bool trailerKind = d.kind == K::TrailerLost || d.kind == K::TrailerPartial;
      K::Kind kind = trailerKind && d.at == j ? d.kind : K::None;
      if (crash) kind = step == d.at ? crashStep.kind : K::None;
      if (kind == K::TrailerLost || kind == K::Lost) {
        if (crash) return e;
        continue;
      }
      CutAtCtrlZ(f);
      f.segs.push_back(Seg{kTrailer, kind == K::TrailerPartial || kind == K::Partial});
      if (crash && step == d.at) return e;
    }
    // A failure that lasts fails the database's close too; a full disk does
    // not, since the close of a replayed database has nothing left to write.
    if (d.kind == K::CloseFailed || d.lasting) {
      e.out += kCorrupt;
      e.db = DbExpect::ReplayedSuspect;
    }
    return e;
  }

  static int Steps() { return static_cast<int>(kEvents.size()) + 4; }

  // Every single disturbance a failing DOS call or allocation may cause.
  std::vector<Expected> Candidates() const {
    using K = Disturbance;
    std::vector<Expected> all;
    auto add = [&](K::Kind k, int at = -1, int arg = 0) { all.push_back(Simulate({k, at, arg})); };
    add(K::None);
    for (int i = 0; i < static_cast<int>(kEvents.size()); ++i) {
      for (K::Kind k : {K::Lost, K::Partial, K::CreateFailed, K::ProbeFailed, K::AppendOnly,
                        K::AppendFailed, K::Unstarted, K::BuiltinLetter}) {
        add(k, i);
      }
      for (int lines = 0; lines < static_cast<int>(kMessageLines.size()); ++lines) {
        add(K::LetterCut, i, lines);
      }
      add(K::ScanCut, i);
    }
    for (int j = 0; j < 4; ++j) {
      add(K::TrailerLost, j);
      add(K::TrailerPartial, j);
      add(K::TrailersStop, j);
    }
    for (K::Kind k : {K::CloseFailed, K::StopConfig, K::StopLog, K::StopOpen, K::StopPagestack}) {
      add(k);
    }
    return all;
  }

  // Every end state a failure that lasts may leave: every DOS call failing
  // from some point on, or (diskFull) every write writing nothing.
  std::vector<Expected> LastingCandidates(bool diskFull) const {
    using K = Disturbance;
    std::vector<Expected> all;
    auto add = [&](K::Kind k, int at = -1, bool lasting = false) {
      all.push_back(Simulate({k, at, 0, lasting}));
    };
    const int events = static_cast<int>(kEvents.size());
    if (diskFull) {
      add(K::None);  // the run writes less than the plan waits for
      for (int i = 0; i < events; ++i) add(K::Unwritten, i);
      for (int j = 0; j < 4; ++j) add(K::TrailersUnwritten, j);
      add(K::CloseFailed);
      add(K::StopOpen);
      return all;
    }
    for (int i = 0; i < events; ++i) {
      for (K::Kind k : {K::Lost, K::Partial, K::CreateFailed, K::ProbeFailed, K::AppendFailed, K::Unstarted}) {
        add(k, i, true);
      }
    }
    for (int j = 0; j < 4; ++j) {
      for (K::Kind k : {K::TrailerLost, K::TrailerPartial, K::TrailersStop}) add(k, j, true);
    }
    add(K::CloseFailed, -1, true);
    for (K::Kind k : {K::StopConfig, K::StopLog, K::StopOpen}) add(k);
    return all;
  }

  // What a process that ends abruptly at a write may leave.
  std::vector<Expected> CrashCandidates() const {
    std::vector<Expected> all;
    all.push_back(Simulate({Disturbance::Crash, -1, 0}));
    for (int s = 0; s < Steps(); ++s) {
      all.push_back(Simulate({Disturbance::Crash, s, 0}));
      all.push_back(Simulate({Disturbance::Crash, s, 1}));
    }
    all.push_back(Simulate({Disturbance::Crash, Steps(), 0}));
    return all;
  }

 private:
  std::string credit_;
};

inline bool NoticesMatch(const Expected& e, const std::map<std::string, std::string>& users) {
  for (const auto& [name, f] : e.files) {
    auto it = users.find(name);
    if (f.exists != (it != users.end())) return false;
    if (f.exists && !Matches(f, it->second)) return false;
  }
  for (const auto& [name, bytes] : users) {
    auto it = e.files.find(name);
    if (it == e.files.end() || !it->second.exists) return false;
  }
  return true;
}

// ---- the database ----

struct DbReference {
  DbState before;  // the fixture
  DbState after;   // after an undisturbed run
};

inline std::string WithoutSuspect(std::string dat) {
  if (dat.size() > 20) dat[20] = '\0';
  return dat;
}

inline bool IsFillerOnly(const DbState& s) { return s.diaExists && s.dia.size() == 1; }

// Runs the program once more, undisturbed, on a copy of the database with
// its IndexSuspect byte cleared, and tells whether it ends as after an
// undisturbed run. Used for the states a replay in progress leaves.
inline std::string RerunEndsReplayed(const DbState& s, const DbReference& ref,
                                     const std::string& scratch) {
  fs::create_directories(scratch + "/USERS");
  fs::create_directories(scratch + "/DB");
  WriteFileBytes(scratch + "/lostline.cfg", ConfigBytes());
  WriteFileBytes(scratch + "/ACTIVITY.LOG", "");
  WriteFileBytes(scratch + "/DB/allusers.DAT", WithoutSuspect(s.dat));
  WriteFileBytes(scratch + "/DB/allusers.IX", s.ix);
  if (s.diaExists) WriteFileBytes(scratch + "/DB/allusers.DIA", s.dia);
  const ProgramResult r = RunProgram(FaultyBinary(), {}, scratch, kRunTimeLimitMs);
  const DbState end = ReadDb(scratch);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (r.exitCode != 0 || !r.err.empty()) return "the rerun failed: " + r.out + r.err;
  if (end.dat != ref.after.dat || end.ix != ref.after.ix || end.diaExists) {
    return "a rerun does not bring the database to its replayed state";
  }
  return "";
}

// The database rules that hold after every run, however it ended.
// A journal that could not be opened for a reason that reads as "no such
// file" is left for the next run: *note says so.
inline std::string CheckDb(const DbState& s, DbExpect expect, const std::string& out,
                           const DbReference& ref, const std::string& scratch, std::string* note) {
  if (s.dat.size() <= 20) return "the data file lost its header";
  const char suspect = s.dat[20];
  if (suspect != 0 && suspect != 1) return "IndexSuspect is neither 0 nor 1";
  if (suspect == 1 && out.find(kCorrupt) == std::string::npos &&
      out.find(kStopOpen) == std::string::npos) {
    return "the database was marked suspect without a message";
  }
  const bool original = s.diaExists && s.dia == ref.before.dia;
  if (s.diaExists && !original && !IsFillerOnly(s)) return "the journal was damaged";
  const bool replayed = WithoutSuspect(s.dat) == ref.after.dat && s.ix == ref.after.ix;
  const bool untouched = WithoutSuspect(s.dat) == WithoutSuspect(ref.before.dat) &&
                         s.ix == ref.before.ix;
  const bool deferred = untouched && original;
  switch (expect) {
    case DbExpect::Replayed:
      if (suspect != 0) return "the database was marked suspect";
      [[fallthrough]];
    case DbExpect::ReplayedSuspect:
      if (deferred) {
        *note = " (journal left for the next run)";
        return "";
      }
      if (!replayed || s.diaExists) return "the database is not as after the replay";
      return "";
    case DbExpect::Untouched:
      if (s.dat != ref.before.dat || s.ix != ref.before.ix || !original) {
        return "the database was changed by a run that stopped before opening it";
      }
      return "";
    case DbExpect::Consistent:
      if (!s.diaExists || IsFillerOnly(s)) {
        // The journal is gone or emptied only once it has been applied.
        if (!replayed) return "the journal is gone but the database is not replayed";
        return "";
      }
      if (untouched) return "";
      return RerunEndsReplayed(s, ref, scratch);
  }
  return "";
}

// Under the Windows emulator a process among many run at once now and then
// ends with exit code -1 and no word, which says nothing of the program;
// the program itself never exits so. Elsewhere nothing is lost.
inline bool LostByTheEmulator(const ProgramResult& r) {
#ifdef _WIN32
  return r.exitCode == -1 && !r.timedOut && r.err.empty();
#else
  (void)r;
  return false;
#endif
}

// The sanitizer's reports and any other complaint go to standard error; the
// program itself writes there only its pointer to the check, as its last
// line, after a stop line or a lost notice.
inline std::string ProcessProblems(const ProgramResult& r) {
  if (r.timedOut) return "hung (killed after the time limit)";
  std::string p;
  if (r.signal != 0) p += "ended by signal " + std::to_string(r.signal) + "; ";
  std::string err = r.err;
  // A failed close of the run's own duplicate (a commit's) leaves a second
  // open of its own, after which a look proves nothing of other programs,
  // and the run says so. The undisturbed run says nothing (TakeReference).
  const std::string unproven = kHoldersUnprovenLine;
  if (err.compare(0, unproven.size(), unproven) == 0) err.erase(0, unproven.size());
  const std::string hint = "run 'lostline --check' to see why\n";
  if (err.size() >= hint.size() && err.compare(err.size() - hint.size(), hint.size(), hint) == 0) {
    const std::size_t start = err.rfind('\n', err.size() - hint.size());
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    if (err.compare(from, 10, "lostline: ") == 0) err.resize(from);
  }
  if (!err.empty()) {
    const bool sanitizer = err.find("Sanitizer") != std::string::npos ||
                           err.find("runtime error") != std::string::npos;
    p += std::string(sanitizer ? "sanitizer report" : "standard error") + ": " +
         err.substr(0, 2000) + "; ";
  }
  return p;
}

// Line 3 of a fresh notice, from an undisturbed run's USER4.BBS.
inline std::string CreditLine(const std::string& notice) {
  std::istringstream in(notice);
  std::string line;
  for (int i = 0; i < 3 && std::getline(in, line); ++i) {
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Everything the sweeps compare against, from one undisturbed run.
struct Reference {
  DbReference db;
  std::string credit;
  std::map<std::string, long> counts;
  std::string out;
};

// Runs the undisturbed program with --counts in `root`/reference, made
// here, and checks that it left what the model's undisturbed run leaves.
inline Reference TakeReference(const std::string& root) {
  Reference ref;
  const std::string dir = root + "/reference";
  fs::create_directory(dir);
  BuildBbs(dir);
  ref.db.before = ReadDb(dir);
  const std::string countsFile = dir + ".counts";
  const ProgramResult r =
      RunProgram(FaultyBinary(), {"--counts", countsFile}, dir, kRunTimeLimitMs);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ProcessProblems(r), "");
  EXPECT_EQ(r.err, "");
  ref.counts = ReadCallCounts(countsFile);
  fs::remove(countsFile);
  ref.out = r.out;
  ref.db.after = ReadDb(dir);
  const RunFiles files = ReadRunFiles(dir);
  ref.credit = CreditLine(files.users.count("USER4.BBS") ? files.users.at("USER4.BBS") : "");
  EXPECT_EQ(ref.credit.rfind("     LOSTLINE.EXE ", 0), 0u) << ref.credit;

  const Expected model = Model(ref.credit).Simulate({});
  EXPECT_TRUE(NoticesMatch(model, files.users)) << "the undisturbed run left other notices";
  EXPECT_EQ(r.out, model.out);
  // The journal was replayed and removed, and it changed the database.
  EXPECT_FALSE(ref.db.after.diaExists);
  EXPECT_NE(ref.db.after.dat, ref.db.before.dat);
  EXPECT_NE(ref.db.after.ix, ref.db.before.ix);
  EXPECT_EQ(ref.db.after.dat.substr(5 * kRecLen, 4), std::string(4, '\xFF'));
  return ref;
}

// Runs the program once more, undisturbed, where a disturbed run ended: it
// must complete and leave the database as an undisturbed run does. Returns
// what went wrong, or "".
inline std::string NextRunRepairs(const std::string& dir, const Reference& ref) {
  ProgramResult next = RunProgram(FaultyBinary(), {}, dir, kRunTimeLimitMs);
  // A next run the emulator lost is one more next run.
  if (LostByTheEmulator(next)) next = RunProgram(FaultyBinary(), {}, dir, kRunTimeLimitMs);
  const std::string problems = ProcessProblems(next);
  if (!problems.empty()) return "next run: " + problems;
  if (next.exitCode != 0) return "next run: exit code " + std::to_string(next.exitCode);
  if (next.out.find(kStopOpen) != std::string::npos || next.out.find(kCorrupt) != std::string::npos) {
    return "next run: " + next.out;
  }
  const DbState db = ReadDb(dir);
  if (db.dat != ref.db.after.dat || db.ix != ref.db.after.ix || db.diaExists) {
    return "after the next run the database differs from an uninterrupted run's";
  }
  if (ReadFileBytes(dir + "/ACTIVITY.LOG") != LogBytes()) return "the log was changed";
  return "";
}

// Compares what a run left with the candidates; returns the matching
// candidate's description, or "" with *why filled in.
inline std::string MatchOutcome(const std::vector<Expected>& candidates, const RunFiles& files,
                                const std::string& out, const Reference& ref,
                                const std::string& scratch, std::string* why) {
  if (files.log != LogBytes()) {
    *why = "the activity log was changed";
    return "";
  }
  if (files.cfg != ConfigBytes() || files.msg != MessageBytes()) {
    *why = "the configuration or the message file was changed";
    return "";
  }
  if (!files.strays.empty()) {
    *why = "unexpected file " + files.strays.front();
    return "";
  }
  std::string dbWhy;
  for (const Expected& e : candidates) {
    if (e.checkOut && out != e.out) continue;
    if (!NoticesMatch(e, files.users)) continue;
    std::string note;
    dbWhy = CheckDb(files.db, e.db, out, ref.db, scratch, &note);
    if (dbWhy.empty()) return Describe(e.d) + note;
  }
  *why = dbWhy.empty() ? "no single disturbance explains the notice files and the screen"
                       : "database: " + dbWhy;
  *why += "; screen: [" + out + "]; notice files:";
  for (const auto& [name, bytes] : files.users) *why += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return "";
}

// Builds the BBS in `dir`, runs the test build there with `args` and
// compares what the run left with the candidates. Returns the matching
// candidate's description, or "" with *why filled in.
inline std::string RunAndMatch(const std::string& dir, const std::vector<std::string>& args,
                               int exitCode, const std::vector<Expected>& candidates,
                               const Reference& ref, std::string* why) {
  BuildBbs(dir);
  ProgramResult r = RunProgram(FaultyBinary(), args, dir, kRunTimeLimitMs);
  if (LostByTheEmulator(r)) {  // once more, on a fresh board
    fs::remove_all(dir);
    fs::create_directory(dir);
    BuildBbs(dir);
    r = RunProgram(FaultyBinary(), args, dir, kRunTimeLimitMs);
  }
  *why = ProcessProblems(r);
  if (!why->empty()) return "";
  if (r.exitCode != exitCode) {
    *why = "exit code " + std::to_string(r.exitCode);
    return "";
  }
  return MatchOutcome(candidates, ReadRunFiles(dir), r.out, ref, dir + "-rerun", why);
}

}  // namespace sweep

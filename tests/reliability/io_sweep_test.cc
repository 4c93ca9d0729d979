// Whole runs on the fixture BBS with one DOS call failing, for every call
// of an undisturbed run, and with the process ended abruptly at every write.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>

#include "tests/reliability/failure_model.h"
#include "tests/reliability/worker_pool.h"
#include "tests/seam/fault_seam.h"

namespace {

using namespace sweep;

// The DOS codes tried per service: the ways each call fails in practice.
const std::map<std::string, std::vector<int>> kCodes = {
    {"open", {2, 3, 4, 5}},     // not found, no path, no handle, denied
    {"create", {3, 4, 5}},      // no path, no handle, denied
    {"close", {5, 6}},          // denied, bad handle
    {"read", {5, 6}},
    {"write", {5, 6}},
    {"seek", {5, 6}},
    {"delete", {2, 5}},         // gone already, denied
    {"duplicate", {4, 6}},      // no handle left (the commit falls back), bad handle
    {"filedate", {6}},
    {"findfirst", {3, 18}},     // no path, no entries
    {"findnext", {18}},         // no more entries
    {"holders", {6}},           // the look for other holders refused
};

struct FailPoint {
  std::string service;
  long k;
  int code;
  std::string Plan() const { return service + ":" + std::to_string(k) + ":" + std::to_string(code); }
};

void PrintHistogram(const char* title, const std::map<std::string, int>& histogram, std::size_t runs) {
  std::cout << title << ": " << runs << " runs\n";
  for (const auto& [what, n] : histogram) std::cout << "  " << n << "  " << what << "\n";
}

TEST(IoSweep, EveryDosCallFailingLeavesOnlyWhatOneFailureMay) {
  ScratchDir root;
  const Reference ref = TakeReference(root.path());
  ASSERT_FALSE(HasFailure());

  std::vector<FailPoint> points;
  long covered = 0;
  for (const auto& [service, codes] : kCodes) {
    const long n = ref.counts.count(service) ? ref.counts.at(service) : 0;
    covered += n;
    for (long k = 1; k <= n; ++k) {
      for (int code : codes) points.push_back({service, k, code});
    }
  }
  // Every call of the run belongs to a service swept above.
  ASSERT_EQ(covered, ref.counts.at("any"));
  ASSERT_GT(covered, 50);

  // Failures whose outcome the run's steps fix exactly.
  const long closes = ref.counts.at("close");
  auto anchored = [&](const FailPoint& p) -> std::string {
    if (p.service == "open" && p.k == 1) return "stop: config";
    if (p.service == "open" && p.k == 2) return "stop: log";
    // The user database's close: its index file, then its data file.
    if (p.service == "close" && p.k >= closes - 1) return "close failed";
    return "";
  };

  const Model model(ref.credit);
  const std::vector<Expected> candidates = model.Candidates();
  std::mutex mu;
  std::map<std::string, int> histogram;
  const std::vector<std::string> failures =
      RunParallel(static_cast<int>(points.size()), root.path(), [&](int i, const std::string& dir) {
        const FailPoint& p = points[static_cast<std::size_t>(i)];
        const std::string where = "--fail " + p.Plan() + ": ";
        std::string why;
        const std::string outcome =
            RunAndMatch(dir, {"--no-delay", "--fail", p.Plan()}, 0, candidates, ref, &why);
        if (outcome.empty()) return where + why;
        const std::string anchor = anchored(p);
        if (!anchor.empty() && outcome != anchor) return where + outcome + ", expected " + anchor;
        // IndexSuspect is 1 only when the close failed before writing the
        // header, at the index file's close.
        if (outcome == "close failed") {
          const std::string dat = ReadFileBytes(dir + "/DB/allusers.DAT");
          const char wanted = p.service == "close" && p.k == closes - 1 ? 1 : 0;
          if (dat.size() <= 20 || dat[20] != wanted) return where + "wrong IndexSuspect byte";
        }
        // Only a journal that is not there to open may be left unreplayed.
        if (outcome.find("journal left") != std::string::npos &&
            !(p.service == "open" && (p.code == 2 || p.code == 3))) {
          return where + outcome;
        }
        std::lock_guard<std::mutex> lock(mu);
        ++histogram[outcome];
        return std::string();
      });
  for (const std::string& f : failures) ADD_FAILURE() << f;
  PrintHistogram("I/O-failure sweep", histogram, points.size());
  std::cout << "  DOS calls of the undisturbed run: " << covered << "\n";
}

// The looks at the database's other holders, as the sweeps count them:
// none in a run with nothing to write to the database, one per open file
// right before each write of the replay otherwise. The board's journal
// makes eight such writes: two pages, the index header, a freed record's
// link and the data header, the journal's cut and its removal, after the
// open's own look; the data header's flush and the close owe nothing then.
TEST(HolderLooks, AreMadeOnlyWhereAWriteIsDue) {
  struct Case {
    const char* name;
    bool journal;
    long looks;
  };
  const Case cases[] = {
      {"nothing to write", false, 0},
      {"a journal to replay", true, 8 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    BuildBbs(dir.path());
    if (!c.journal) fs::remove(dir.file("DB/allusers.DIA"));
    const std::string countsFile = dir.file("counts");
    const ProgramResult r = RunProgram(FaultyBinary(), {"--counts", countsFile}, dir.path(), kRunTimeLimitMs);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::map<std::string, long> counts = ReadCallCounts(countsFile);
    EXPECT_EQ(counts.count("holders") ? counts.at("holders") : 0, c.looks);
    std::cout << "  DOS calls, " << c.name << ":";
    for (const auto& [service, n] : counts) std::cout << " " << service << " " << n;
    std::cout << "\n";
    EXPECT_EQ(fs::exists(dir.file("DB/allusers.DIA")), false);
  }
}

TEST(CrashSweep, EveryWriteCutByAnAbruptEndIsRepairedByTheNextRun) {
  ScratchDir root;
  const Reference ref = TakeReference(root.path());
  ASSERT_FALSE(HasFailure());
  const long writes = ref.counts.at("write");
  ASSERT_GT(writes, 5);

  const Model model(ref.credit);
  const std::vector<Expected> candidates = model.CrashCandidates();
  std::mutex mu;
  std::map<std::string, int> histogram;
  const std::vector<std::string> failures = RunParallel(
      static_cast<int>(writes + 1), root.path(), [&](int i, const std::string& dir) {
        const long k = i + 1;
        const std::string where = "--crash-write " + std::to_string(k) + ": ";
        // One write more than the run makes: the plan is never reached.
        const int expectedExit = k <= writes ? kFaultCrashStatus : 0;
        std::string why;
        const std::string outcome =
            RunAndMatch(dir, {"--crash-write", std::to_string(k)}, expectedExit, candidates, ref, &why);
        if (outcome.empty()) return where + why;

        // The next run, undisturbed, completes and repairs the database.
        const std::string next = NextRunRepairs(dir, ref);
        if (!next.empty()) return where + next;
        std::lock_guard<std::mutex> lock(mu);
        ++histogram[outcome];
        return std::string();
      });
  for (const std::string& f : failures) ADD_FAILURE() << f;
  PrintHistogram("Abrupt-end sweep", histogram, static_cast<std::size_t>(writes + 1));
}

}  // namespace

// Whole runs on the fixture BBS with a failure that lasts: every DOS call
// from the k-th on failing with the same code (a share that went away), or
// every write from the k-th on writing nothing (a disk that stays full).
// Each run is followed by an undisturbed one, which must bring the database
// to the state an undisturbed run leaves.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>

#include "tests/reliability/failure_model.h"
#include "tests/reliability/worker_pool.h"

namespace {

using namespace sweep;

struct LastingPoint {
  std::vector<std::string> args;
  bool diskFull = false;
  int code = 0;
  std::string Describe() const {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
  }
};

TEST(LastingSweep, FailuresThatLastLeaveOnlyWhatTheModelAllowsAndTheNextRunRepairs) {
  ScratchDir root;
  const Reference ref = TakeReference(root.path());
  ASSERT_FALSE(HasFailure());
  const long calls = ref.counts.at("any");
  const long writes = ref.counts.at("write");
  ASSERT_GT(calls, 50);

  std::vector<LastingPoint> points;
  // Path not found: a share that went away; access denied: one that turned
  // read-only or refuses us.
  for (int code : {3, 5}) {
    for (long k = 1; k <= calls; ++k) {
      points.push_back({{"--no-delay", "--fail-from", "any:" + std::to_string(k) + ":" + std::to_string(code)},
                        false, code});
    }
  }
  for (long k = 1; k <= writes + 1; ++k) {
    points.push_back({{"--no-delay", "--disk-full-from", std::to_string(k)}, true, 0});
  }

  const Model model(ref.credit);
  const std::vector<Expected> failing = model.LastingCandidates(false);
  const std::vector<Expected> full = model.LastingCandidates(true);
  std::mutex mu;
  std::map<std::string, int> histogram;
  const std::vector<std::string> failures =
      RunParallel(static_cast<int>(points.size()), root.path(), [&](int i, const std::string& dir) {
        const LastingPoint& p = points[static_cast<std::size_t>(i)];
        const std::string where = p.Describe() + ": ";
        std::string why;
        const std::string outcome = RunAndMatch(dir, p.args, 0, p.diskFull ? full : failing, ref, &why);
        if (outcome.empty()) return where + why;
        // Only a journal that reads as not there may be left unreplayed.
        if (outcome.find("journal left") != std::string::npos && p.code != 3) return where + outcome;
        const std::string next = NextRunRepairs(dir, ref);
        if (!next.empty()) return where + next;
        std::lock_guard<std::mutex> lock(mu);
        ++histogram[(p.diskFull ? "disk full: " : "code " + std::to_string(p.code) + ": ") + outcome];
        return std::string();
      });
  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::cout << "Lasting-failure sweep: " << points.size() << " runs, each followed by an undisturbed run\n";
  for (const auto& [what, n] : histogram) std::cout << "  " << n << "  " << what << "\n";
}

}  // namespace

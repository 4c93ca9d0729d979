// Whole runs on the fixture BBS cut by a power failure before each write,
// create, cut or delete of the run, and once at its end: every file loses
// what was written to it since its last commit, names are kept. The next
// undisturbed run must end exactly as an uninterrupted run ends.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>

#include "tests/seam/fault_seam.h"
#include "tests/reliability/failure_model.h"
#include "tests/reliability/sweep_board.h"
#include "tests/reliability/worker_pool.h"

namespace {

using namespace sweep;

TEST(PowerLossSweep, TheRunAfterAPowerCutEndsAsAnUninterruptedRun) {
  ScratchDir root;
  const Reference ref = TakeReference(root.path());
  ASSERT_FALSE(HasFailure());
  const RunFiles uninterrupted = ReadRunFiles(root.file("reference"));
  const long changes = ref.counts.at("write") + ref.counts.at("create") + ref.counts.at("delete");
  ASSERT_GT(changes, 10);

  std::mutex mu;
  std::map<std::string, int> histogram;
  // k = changes + 1: the power fails once the run is over.
  const std::vector<std::string> failures = RunParallel(
      static_cast<int>(changes + 1), root.path(), [&](int i, const std::string& dir) {
        const long k = i + 1;
        const std::string where = "--power-loss " + std::to_string(k) + ": ";
        BuildBbs(dir);
        const ProgramResult cut =
            RunProgram(FaultyBinary(), {"--power-loss", std::to_string(k)}, dir, kRunTimeLimitMs);
        std::string problems = ProcessProblems(cut);
        if (!problems.empty()) return where + problems;
        if (cut.exitCode != kFaultCrashStatus) return where + "exit code " + std::to_string(cut.exitCode);
        const bool journalLeft = fs::exists(dir + "/DB/allusers.DIA");

        const ProgramResult next = RunProgram(FaultyBinary(), {}, dir, kRunTimeLimitMs);
        problems = ProcessProblems(next);
        if (!problems.empty()) return where + "next run: " + problems;
        if (next.exitCode != 0) return where + "next run: exit code " + std::to_string(next.exitCode);
        if (next.out != ref.out) return where + "next run's screen: [" + next.out + "]";
        const RunFiles end = ReadRunFiles(dir);
        if (!end.strays.empty()) return where + "unexpected file " + end.strays.front();
        if (end.log != LogBytes() || end.cfg != ConfigBytes() || end.msg != MessageBytes()) {
          return where + "the log, the configuration or the message file was changed";
        }
        if (end.db.dat != uninterrupted.db.dat || end.db.ix != uninterrupted.db.ix || end.db.diaExists) {
          return where + "the database differs from an uninterrupted run's";
        }
        for (const auto& [name, bytes] : uninterrupted.users) {
          const auto it = end.users.find(name);
          if (it == end.users.end()) return where + name + " is missing";
          if (it->second != bytes) return where + name + " differs from an uninterrupted run's";
        }
        if (end.users.size() != uninterrupted.users.size()) return where + "a notice file too many";
        std::lock_guard<std::mutex> lock(mu);
        ++histogram[journalLeft ? "journal left for the next run" : "journal gone"];
        return std::string();
      });
  for (const std::string& f : failures) ADD_FAILURE() << f;
  std::cout << "Power-loss sweep: " << changes + 1 << " runs, each followed by an undisturbed run\n";
  for (const auto& [what, n] : histogram) std::cout << "  " << n << "  " << what << "\n";
}

}  // namespace

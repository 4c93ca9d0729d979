// A pool of a few workers that runs the program many times over, each run
// in a fresh directory of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sweep {

// Runs task(i, scratchDir) for i in [0, count) on a few threads; each task
// gets a fresh, empty directory of its own. Returns the failures.
inline std::vector<std::string> RunParallel(
    int count, const std::string& root,
    const std::function<std::string(int, const std::string&)>& task) {
  const unsigned hw = std::thread::hardware_concurrency();
  const int workers = static_cast<int>(std::clamp(hw == 0 ? 2u : hw, 2u, 6u));
  std::atomic<int> next{0};
  std::mutex mu;
  std::vector<std::string> failures;
  auto work = [&] {
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= count) return;
      const std::string dir = root + "/t" + std::to_string(i);
      std::filesystem::create_directories(dir);
      std::string failure = task(i, dir);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      if (!failure.empty()) {
        std::lock_guard<std::mutex> lock(mu);
        failures.push_back(std::move(failure));
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  return failures;
}

}  // namespace sweep

#include "platform/exit_chain.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

std::string gRan;
ExitHandler gSavedA = nullptr;
ExitHandler gSavedB = nullptr;
ExitHandler gSavedC = nullptr;

void HandlerA() {
  gRan += "A";
  SetExitHandler(gSavedA);
}
void HandlerB() {
  gRan += "B";
  SetExitHandler(gSavedB);
}
void HandlerC() {
  gRan += "C";
  SetExitHandler(gSavedC);
}

void InstallThree() {
  gRan.clear();
  SetExitHandler(nullptr);
  gSavedA = GetExitHandler();
  SetExitHandler(HandlerA);
  gSavedB = GetExitHandler();
  SetExitHandler(HandlerB);
  gSavedC = GetExitHandler();
  SetExitHandler(HandlerC);
}

TEST(ExitChainTest, HandlersRunInReverseOrderOfInstallation) {
  InstallThree();
  RunExitChain();
  EXPECT_EQ(gRan, "CBA");
  EXPECT_EQ(GetExitHandler(), nullptr);
  RunExitChain();  // an empty chain does nothing
  EXPECT_EQ(gRan, "CBA");
}

TEST(ExitChainTest, TerminateRunsTheChainAndExitsWithZero) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    InstallThree();
    // A handler that reports what ran before it, from the end of the chain.
    static int out;
    out = fds[1];
    gSavedA = [] {
      const std::string seen = gRan;
      (void)!write(out, seen.data(), seen.size());
    };
    Terminate();
  }
  close(fds[1]);
  char buf[16] = {};
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "CBA");
}

}  // namespace

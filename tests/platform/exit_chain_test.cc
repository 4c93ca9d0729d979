/*
 * Checks a chain of exit handlers that hangs on a single slot: each handler appends its letter to
 * gRan and puts its saved predecessor back, which is how RunExitChain reaches the next one.
 * InstallThree saves the current handler before each replacement, so A ends the chain with a null
 * predecessor.
 */
#include "platform/exit_chain.h"

#include <gtest/gtest.h>

#include <cstdio>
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
  EXPECT_EXIT(
      {
        InstallThree();
        // A handler that reports what ran before it, from the end of the chain.
        gSavedA = [] {
          // Runs after A, which reinstalls gSavedA; EXPECT_EXIT matches the child's stderr, so
          // gRan must be printed there.
          std::fputs(("ran " + gRan + ".").c_str(), stderr);
          std::fflush(stderr);
        };
        Terminate();
      },
      ::testing::ExitedWithCode(0), "ran CBA\\.");
}

}  // namespace

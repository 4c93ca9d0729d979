#include "driver/run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/config.h"
#include "driver/lookup.h"
#include "driver/notice.h"
#include "driver/notice_losses.h"
#include "driver/notice_rule.h"
#include "driver/scan.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/exit_chain.h"
#include "platform/text_file.h"

namespace {

// The code shown after a failed close of the user database.
constexpr int kCorruptCode = 2000;

// Where a run is, for a stop for want of memory: from the notices on, the
// trailer pass is owed to what was written.
enum class Stage { StartUp, Notices, Trailers, End };

// What the run owns from its start to its end: what the start-up steps
// leave (the log stays open until the program ends), the console's
// attribute and where the run is.
struct Run {
  StartState Start;
  uint8_t SavedAttr = 0;
  Stage At = Stage::StartUp;
};

// Static: the run's state lives until the program ends, whichever way.
Run& TheRun() {
  static Run run;
  return run;
}

// One dropped carrier of the scan: the caller's user number, then the
// notice.
void NoticeDroppedCarrier(Run& run, const DroppedCarrier& call) {
  const int32_t userNumber = FindUserNumber(run.Start.Db, call.CallerName);
  // A caller no record names has no notice file of their own: any number
  // made up here would put the notice into another caller's file.
  if (userNumber == kNoUserNumber) return;
  WriteNotice(run.Start.Config, call.CallerName, userNumber, call.CallDate, call.DropTime);
}

// The scan of the whole log, from its first line to its end: the scan
// parses, the run looks each caller up and writes the notice.
void ScanActivityLog(Run& run) {
  DroppedCarrier call;
  while (NextDroppedCarrier(run.Start.Log, &call)) NoticeDroppedCarrier(run, call);
}

// A stop whose cause the check cannot show.
[[noreturn]] void StopWithoutHint(const std::string& line) {
  ConsoleWriteLine(line);
  Terminate();
}

// On standard error only, so that the screen and a log of standard output
// stay as they always were: the pointer to the check, with its cause when
// one is known.
void SayOnStandardError(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}
std::string Pointer(const std::string& cause) {
  if (cause.empty()) return kStopHint;
  return "lostline: " + cause + "; run 'lostline --check' to see why\n";
}

// After a run that lost notices, one line, as after a stop.
void SayLostNotices() {
  const int lost = LostNotices();
  if (lost == 0) return;
  const std::string count = lost == 1 ? "1 notice" : std::to_string(lost) + " notices";
  const std::string cause = MissingOnTheWay(NoticeDir(TheRun().Start.Config), true);
  SayOnStandardError(Pointer(count + " could not be written" + (cause.empty() ? "" : ": " + cause)));
}

// A stop at a start-up step: its line, then the pointer to the check with
// the cause it knows; a run that waited in vain for another has nothing to
// point to.
[[noreturn]] void StopAtStartStep(StartStep step) {
  const StartState& start = TheRun().Start;
  if (step == StartStep::Lock && start.Lock == RunLockState::Busy) StopWithoutHint(kStopBusy);
  ConsoleWriteLine(StartStopLine(step));
  ConsoleFlush();
  SayOnStandardError(Pointer(StopCause(step, start)));
  Terminate();
}

// The trailer pass owed to the notices written before a stop for want of
// memory, with what the database and the page pool held given back first;
// false when it cannot run (the stop came in the pass itself, or later).
bool TrailersAfterStop() {
  Run& run = TheRun();
  if (run.At != Stage::Notices) return false;
  run.At = Stage::Trailers;
  CloseUserDatabase(run.Start.Db);
  ReleasePagestack();
  AppendTrailers(run.Start.Config);
  run.At = Stage::End;
  return true;
}

}  // namespace

void StartComponents() {
  ConsoleInit();
  EngineStartup();
}

void StopRunOutOfMemory() {
  // The line itself may find no memory, nor may the end of the console:
  // such a failure comes back here. The close matters more than the line.
  static int failures = 0;
  static bool lineShown = false;
  // The notices written lack their trailer from the notices on, until a
  // trailer pass has gone through.
  const auto line = [] {
    const Stage at = TheRun().At;
    return at == Stage::Notices || at == Stage::Trailers ? kStopNoMemoryNoTrailer : kStopNoMemory;
  };
  if (failures++ == 0) {
    try {
      TrailersAfterStop();
      // The allocation may have failed half-way through a progress line.
      if (ConsoleWhereX() != 1) ConsoleWriteLine();
      ConsoleWriteLine(line());
      lineShown = true;
      SayLostNotices();
    } catch (const std::bad_alloc&) {
    }
    Terminate();
  }
  // The line as plain bytes, which standard output takes without memory of
  // its own; then the end without the console.
  if (!lineShown) {
    lineShown = true;
    std::fputs(ConsoleWhereX() != 1 ? "\n" : "", stdout);
    std::fputs(line(), stdout);
    std::fputs("\n", stdout);
  }
  RunExitChain();
  std::fflush(stdout);
  std::exit(0);
}

void StartAndRun() {
  // The engine's heap yields null when it runs out; anything else stops the
  // run where its allocation fails. Not by throwing: the exception needs
  // memory of its own, and at the very edge there is none, so the throw
  // would end the program by abort, with the database left open.
  std::set_new_handler(StopRunOutOfMemory);
  try {
    StartComponents();
    RunLostline();
  } catch (const std::bad_alloc&) {
    StopRunOutOfMemory();
  }
}

void RunLostline() {
  Run& run = TheRun();

  run.SavedAttr = ConsoleGetAttr();

  for (const StartStep step : kStartSteps) {
    if (!TakeStartStep(step, StartMode::Run, run.Start)) StopAtStartStep(step);
  }

  StartNotices(run.Start.Config);
  run.At = Stage::Notices;
  ScanActivityLog(run);
  run.At = Stage::Trailers;
  AppendTrailers(run.Start.Config);
  run.At = Stage::End;

  if (!CloseUserDatabase(run.Start.Db)) ConsoleWriteLine("Data may be corrupt. " + std::to_string(kCorruptCode));

  ReleasePagestack();
  EngineExit();

  ConsoleSetAttr(run.SavedAttr);
  ConsoleClearScreen();
  SayLostNotices();
  Terminate();
}

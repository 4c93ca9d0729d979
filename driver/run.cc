// The run: the lock, the start-up steps, the scan that writes the notices,
// the trailer pass, the close; its stops and what it says on standard error.
//
// Map of this file, top to bottom:
//   The run's state   Run (what the start-up steps leave, the stage) and
//                     TheRun().
//   The scan          each dropped carrier looked up and noticed; the whole
//                     log (ScanActivityLog) or, with --new, what it gained
//                     (CutBackUnfinished, RecordRange, RunOverWhatTheLogGained)
//                     and the position moved by a plain run
//                     (MovePositionToTheEnd).
//   Standard error    SayOnStandardError, Pointer, SayLostNotices.
//   Stops             TrailersAfterStop, StopRunOutOfMemory; the start-up
//                     stops are the start-up list's.
//   The entry points  StartComponents, StartAndRun, RunLostline.
// Where a change goes: a new start-up step goes into the start-up list
// (startup.h), not here; a new line on standard error goes through
// SayOnStandardError; a new stage of the run gets a Stage and is set where
// the run enters it, so that a memory stop knows what it owes.
#include "driver/run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "driver/config.h"
#include "driver/follow.h"
#include "driver/lookup.h"
#include "driver/notice.h"
#include "driver/notice_losses.h"
#include "driver/notice_rule.h"
#include "driver/position.h"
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

// A dropped carrier of a run with --new, its caller looked up: every
// notice is planned before the first is written.
struct Drop {
  DroppedCarrier Call;
  int32_t UserNumber = 0;
};

void Collect(Run& run, const DroppedCarrier& call, std::vector<Drop>* drops) {
  const int32_t userNumber = FindUserNumber(run.Start.Db, call.CallerName);
  if (userNumber != kNoUserNumber) drops->push_back(Drop{call, userNumber});
}

// The scan of the whole log, from its first line to its end: the scan
// parses, the run looks each caller up and writes the notice.
void ScanActivityLog(Run& run) {
  DroppedCarrier call;
  while (NextDroppedCarrier(run.Start.Log, &call)) NoticeDroppedCarrier(run, call);
}

// On standard error only, so that the screen and a log of standard output
// stay as they always were (the screen is cleared at the end of the run):
// the pointer to the check, and the position's lines.
void SayOnStandardError(const std::string& text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The run with --new: the part of the log gained since the last such run,
// the rest of a log renamed away (or copied before it was cut back) first,
// its drops gathered in *drops. Returns the position the next run starts
// from; *record gets the one this run starts from, with the range taken.
bool ScanWhatTheLogGained(Run& run, const PositionFound& found, Position* next, Position* record,
                          std::vector<Drop>* drops) {
  const RunConfig& config = run.Start.Config;
  ActivityLog& log = run.Start.Log;
  const FollowPlan plan = PlanFollow(found, config.ActivityLogName, log.File);
  SayOnStandardError(FollowLine(found, plan));
  log.Tail = LogTail::Leave;
  next->UserFileDir = config.ConfiguredUserFileDir;
  next->ActivityLogName = config.ActivityLogName;
  // Without a usable position, the place this run starts from is the log
  // at LogAt: a run that takes the range again finds it as grown.
  *record = found.Pos;
  record->UserFileDir = config.ConfiguredUserFileDir;
  record->ActivityLogName = config.ActivityLogName;
  record->HasRange = true;
  record->Range = RangeRecord{plan.Before, plan.BeforeAt, plan.LogAt, 0, {}};
  if (found.From == PositionFrom::None || found.From == PositionFrom::Unusable) {
    record->MovedByPlainRun = false;
    if (!PositionOf(log.File, plan.LogAt, plan.LogAt, &record->Log) || !TextReadFrom(log.File, plan.LogAt)) {
      TakeIoResult();
      return false;
    }
  }
  DroppedCarrier call;
  // Static, as the run's log is: a memory stop ends the program from anywhere.
  static ActivityLog before;
  if (!plan.Before.empty()) {
    if (!OpenReadFirst(plan, before)) {
      TakeIoResult();
      return false;
    }
    while (NextDroppedCarrier(before, &call)) Collect(run, call, drops);
    TakeIoResult();
    // Another program still writes its last line: the log comes after it.
    if (!GoOnInTheLog(before, log)) return PositionOf(before.File, FollowedEnd(before), AnchorFrom(before), &next->Log);
  }
  while (NextDroppedCarrier(log, &call)) Collect(run, call, drops);
  TakeIoResult();
  // A call still open whose start line the log did not give (GoOnInTheLog
  // left it no offset in the log): its start is in the file before.
  if (!plan.Before.empty() && log.Scan.InCall && log.Scan.CallAt < 0) {
    return PositionOf(before.File, before.Scan.CallAt, before.Scan.PrevCallAt, &next->Log);
  }
  // A part without a start line keeps the anchor's start of the last
  // position: the anchor grows with what the log gained, not to its most.
  int64_t anchorFrom = AnchorFrom(log);
  if (anchorFrom < 0 && plan.From == StartFrom::Grown) {
    anchorFrom = found.Pos.Log.Offset - static_cast<int64_t>(found.Pos.Log.Anchor.size());
  }
  return PositionOf(log.File, FollowedEnd(log), anchorFrom, &next->Log);
}

// A range record left by a run with --new that did not finish: each notice
// it names is cut back to where that run began; the range is then taken
// again from the position, which that run never moved. Gives the notices
// cut back to a place after their start (their pair is put back).
std::vector<RangeNotice> CutBackUnfinished(const PositionFound& found) {
  std::vector<RangeNotice> cut;
  if (!found.Pos.HasRange) return cut;
  for (const RangeNotice& notice : found.Pos.Range.Notices) {
    if (CutNoticeBack(notice) && notice.Offset > 0) cut.push_back(notice);
  }
  SayOnStandardError("lostline: the last run with --new did not finish: the notices it wrote are cut back to where it "
                     "began, and its part of the log is taken again\n");
  return cut;
}

// Before the first notice write: where the run starts writing each notice
// it will write (and each one cut back, for its pair), synced into the
// position with the range taken. False when it could not be written: no
// notice is written then.
bool RecordRange(const RunConfig& config, const std::vector<Drop>& drops, const std::vector<RangeNotice>& cut,
                 Position* record) {
  std::set<std::string> named;
  std::set<int32_t> planned;
  for (const Drop& drop : drops) {
    RangeNotice notice;
    if (!planned.insert(drop.UserNumber).second || !PlanNoticeWrite(config, drop.UserNumber, &notice)) continue;
    named.insert(notice.DosName);
    record->Range.Notices.push_back(notice);
  }
  for (const RangeNotice& notice : cut) {
    if (named.insert(notice.DosName).second) record->Range.Notices.push_back(notice);
  }
  return record->Range.Notices.empty() || WritePosition(*record);
}

// The run with --new, from the position read to the notices written; the
// trailer pass and the new position are the caller's. Returns whether
// *next is to be written.
bool RunOverWhatTheLogGained(Run& run, Position* next) {
  const RunConfig& config = run.Start.Config;
  const PositionFound found = ReadPosition(config);
  const std::vector<RangeNotice> cut = CutBackUnfinished(found);
  // Static, as the run's log is: a memory stop ends the program from anywhere.
  static std::vector<Drop> drops;
  Position record;
  if (!ScanWhatTheLogGained(run, found, next, &record, &drops)) return false;
  record.Range.End = next->Log.Offset;
  if (!RecordRange(config, drops, cut, &record)) {
    SayOnStandardError("lostline: lostline.pos could not be written: no notice is written, and the next run with --new "
                       "takes these calls\n");
    return false;
  }
  for (const Drop& drop : drops) {
    WriteNotice(config, drop.Call.CallerName, drop.UserNumber, drop.Call.CallDate, drop.Call.DropTime);
  }
  return true;
}

// After a run without --new on a board that follows its log: the position
// moves to the log's end, so that the next run with --new does not take the
// log again.
bool MovePositionToTheEnd(Run& run, Position* next) {
  const RunConfig& config = run.Start.Config;
  const PositionFound found = ReadPosition(config);
  // A run without --new never starts a position, nor mends one.
  if (found.From == PositionFrom::None || found.From == PositionFrom::Unusable) return false;
  if (!found.Pos.MovedByPlainRun) {
    SayOnStandardError("lostline: this run read the whole log, although lostline.pos says where the last run with --new "
               "ended: calls after that may have been noticed twice; the next run with --new goes on from here\n");
  }
  ActivityLog& log = run.Start.Log;
  next->UserFileDir = config.ConfiguredUserFileDir;
  next->ActivityLogName = config.ActivityLogName;
  next->MovedByPlainRun = true;
  return PositionOf(log.File, FollowedEnd(log), AnchorFrom(log), &next->Log);
}

// A stop whose cause the check cannot show.
[[noreturn]] void StopWithoutHint(const std::string& line) {
  ConsoleWriteLine(line);
  Terminate();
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

void StartAndRun(bool newOnly) {
  // The engine's heap yields null when it runs out; anything else stops the
  // run where its allocation fails. Not by throwing: the exception needs
  // memory of its own, and at the very edge there is none, so the throw
  // would end the program by abort, with the database left open.
  std::set_new_handler(StopRunOutOfMemory);
  try {
    StartComponents();
    RunLostline(newOnly);
  } catch (const std::bad_alloc&) {
    StopRunOutOfMemory();
  }
}

void RunLostline(bool newOnly) {
  Run& run = TheRun();

  run.SavedAttr = ConsoleGetAttr();

  for (const StartStep step : kStartSteps) {
    if (!TakeStartStep(step, StartMode::Run, run.Start)) StopAtStartStep(step);
  }

  StartNotices(run.Start.Config, newOnly);
  run.At = Stage::Notices;
  Position next;
  bool moved = false;
  if (newOnly) {
    moved = RunOverWhatTheLogGained(run, &next);
  } else {
    ScanActivityLog(run);
    moved = MovePositionToTheEnd(run, &next);
  }
  run.At = Stage::Trailers;
  AppendTrailers(run.Start.Config);
  run.At = Stage::End;
  if (moved && !WritePosition(next)) {
    SayOnStandardError("lostline: lostline.pos could not be written: the next run with --new starts where this "
                       "one began\n");
  }

  if (!CloseUserDatabase(run.Start.Db)) ConsoleWriteLine("Data may be corrupt. " + std::to_string(kCorruptCode));

  ReleasePagestack();
  EngineExit();

  ConsoleSetAttr(run.SavedAttr);
  ConsoleClearScreen();
  SayLostNotices();
  Terminate();
}

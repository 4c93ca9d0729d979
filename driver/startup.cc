#include "driver/startup.h"

#include <algorithm>
#include <cstdio>

#include "driver/notice_rule.h"
#include "driver/scan.h"
#include "platform/console.h"
#include "platform/delay.h"
#include "platform/dos_errors.h"
#include "platform/dos_file.h"
#include "platform/dos_name.h"

namespace {

// The standard input, output and error, open from the start.
constexpr int kStandardFiles = 3;

// Takes the run's lock, waiting while another run holds it.
RunLockState WaitForBoardLock(const RunConfig& config) {
  RunLockState state = BoardLock(config, RunLockTry);
  if (state != RunLockState::Busy) return state;
  std::fputs(kRunLockWaitLine, stderr);
  std::fflush(stderr);
  for (int waited = 0; waited < kRunLockWaitMs && state == RunLockState::Busy; waited += kRunLockPollMs) {
    Delay(kRunLockPollMs);
    state = BoardLock(config, RunLockTry);
  }
  return state;
}

// What a run holds open as it takes a step, and what the step opens beside
// it, in numbers and in words.
struct StepFiles {
  int Held = kStandardFiles;
  const char* HeldWords = "the standard three";
  int Opens = 0;
  std::string Doing;  // what the step does, as "a run holds ... when it <Doing>"
};

StepFiles FilesAt(StartStep step, const StartState& state) {
  StepFiles f;
  switch (step) {
    case StartStep::Config:
      f.Opens = 1;
      f.Doing = "reads " + std::string(kConfigFileName);
      break;
    case StartStep::Lock:
      f.Opens = 1;
      f.Doing = "takes its lock";
      break;
    case StartStep::Log:
      f.Held += 1;
      f.HeldWords = "the standard three and its lock";
      f.Opens = 1;
      f.Doing = "opens the activity log";
      break;
    case StartStep::Screen:
    case StartStep::Engine:
    case StartStep::Pagestack:
      break;
    case StartStep::Database:
      f.Held += 2;
      f.HeldWords = "the standard three, its lock and the activity log";
      // The data file and the journal (looked for even when there is none);
      // the index file unless the header says there are no keys.
      f.Opens = state.Inspection.HeaderRead && state.Inspection.NumKeys == 0 ? 2 : 3;
      f.Doing = "opens the database";
      break;
  }
  return f;
}

}  // namespace

RunLockState BoardLock(const RunConfig& config, RunLockState (*attempt)(const std::string&)) {
  // The root directory (line 3 empty, or a separator alone) is every
  // board's and every program's: a lock there would hold apart boards that
  // share nothing else.
  const std::string users = NoticeDir(config);
  const bool root = std::all_of(users.begin(), users.end(), IsDosSeparator);
  const RunLockState state = root ? RunLockState::Unusable : attempt(users);
  return state != RunLockState::Unusable ? state : attempt(kBoardDir);
}

bool TakeStartStep(StartStep step, StartMode mode, StartState& state) {
  switch (step) {
    case StartStep::Config:
      return ReadRunConfig(&state.Config);
    case StartStep::Lock:
      if (mode == StartMode::Check) {
        state.Lock = BoardLock(state.Config, RunLockLook);
        return state.Lock != RunLockState::Unusable;
      }
      state.Lock = WaitForBoardLock(state.Config);
      return state.Lock == RunLockState::Taken;
    case StartStep::Log: {
      // The configured name is not shown by the stop line.
      const bool open = OpenActivityLog(state.Log, state.Config.ActivityLogName);
      TakeIoResult();
      return open;
    }
    case StartStep::Screen:
      if (mode == StartMode::Run) {
        ConsoleBreakCheckOff();
        ConsoleClearScreen();
      }
      return true;
    case StartStep::Engine:
      EngineInit(NetworkPresent());
      return EngineOk;
    case StartStep::Pagestack:
      // The number of buffers obtained is not used.
      AllocPagestack(kPagestackReserve);
      return EngineOk;
    case StartStep::Database:
      if (mode == StartMode::Run) return OpenUserDatabase(state.Db, state.Config.UserDbDir);
      InspectFileblock(UserDatabaseName(state.Config.UserDbDir), kMinRecordLength, kRecordBufferSize,
                       &state.Inspection, state.Db.Handle);
      return state.Inspection.OpenError == 0;
  }
  return false;
}

std::string StartStopLine(StartStep step) {
  switch (step) {
    case StartStep::Config:
      return kStopNoConfig;
    case StartStep::Lock:
      return kStopNoLock;
    case StartStep::Log:
      return kStopNoLog;
    case StartStep::Screen:
      break;
    case StartStep::Engine:
    case StartStep::Pagestack:
      return ErrorMessage(EngineError);
    case StartStep::Database:
      return kStopNoDatabase;
  }
  return "";
}

std::string StopCause(StartStep step, const StartState& state) {
  switch (step) {
    case StartStep::Lock:
      return "no lock on this board can be taken";
    case StartStep::Log:
      return MissingOnTheWay(state.Config.ActivityLogName, false);
    case StartStep::Database:
      return MissingOnTheWay(state.Config.UserDbDir, true);
    case StartStep::Config:
    case StartStep::Screen:
    case StartStep::Engine:
    case StartStep::Pagestack:
      break;
  }
  return "";
}

std::string FileLimitStops(StartStep step, const StartState& state) {
  const int limit = DosFileLimit();
  const StepFiles f = FilesAt(step, state);
  if (limit <= 0 || f.Opens == 0 || limit >= f.Held + f.Opens) return "";
  return "the open-file limit (ulimit -n) of " + std::to_string(limit) + " leaves too few handles: a run holds " +
         std::to_string(f.Held) + " files open (" + f.HeldWords + ") when it " + f.Doing + ", which takes " +
         std::to_string(f.Opens) + " more";
}

std::string MissingOnTheWay(const std::string& dosName, bool isDir) {
  // Each directory from the top down, a drive and the root left out.
  for (std::size_t end = 0; end <= dosName.size(); ++end) {
    if (end < dosName.size() ? !IsDosSeparator(dosName[end]) : !isDir) continue;
    const std::string part = dosName.substr(0, end);
    if (part.empty() || IsDosSeparator(part.back()) || (part.size() == 2 && HasDosDrive(part))) continue;
    DosNameInfo info;
    if (DosQueryName(part, &info) != kDosOk) return "";
    if (!info.Exists) return "the directory " + info.HostPath + " is missing";
    if (!info.Directory) return info.HostPath + " is not a directory";
  }
  return "";
}

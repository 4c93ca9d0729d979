#include "driver/startup.h"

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

// What a run holds open as it takes `step`, and what the step opens beside
// it.
void FilesAt(StartStep step, const StartState& state, int* held, int* opens) {
  *held = kStandardFiles;
  *opens = 0;
  switch (step) {
    case StartStep::Config:
    case StartStep::Lock:
      *opens = 1;
      return;
    case StartStep::Log:
      *held += 1;  // the lock
      *opens = 1;
      return;
    case StartStep::Screen:
    case StartStep::Engine:
    case StartStep::Pagestack:
      return;
    case StartStep::Database: {
      *held += 2;  // the lock and the log
      // The data file and the journal; the index file unless the header
      // read says there are no keys.
      const FileblockInspection& in = state.Inspection;
      *opens = in.HeaderRead && in.NumKeys == 0 ? 2 : 3;
      return;
    }
  }
}

}  // namespace

RunLockState BoardLock(const RunConfig& config, RunLockState (*attempt)(const std::string&)) {
  const RunLockState state = attempt(NoticeDir(config));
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
  int held = 0, opens = 0;
  FilesAt(step, state, &held, &opens);
  if (limit <= 0 || opens == 0 || limit >= held + opens) return "";
  static const char* const kHeld[] = {"", "", "", "the standard three", "the standard three and its lock",
                                      "the standard three, its lock and the activity log"};
  std::string what = "the open-file limit (ulimit -n) of " + std::to_string(limit) +
                     " leaves too few handles: a run holds " + std::to_string(held) + " files open (" +
                     kHeld[held] + ") when it ";
  switch (step) {
    case StartStep::Config:
      return what + "reads " + kConfigFileName + ", which takes 1 more";
    case StartStep::Lock:
      return what + "takes its lock, which takes 1 more";
    case StartStep::Log:
      return what + "opens the activity log, which takes 1 more";
    case StartStep::Database:
      return what + "opens the database, which takes " + std::to_string(opens) + " more";
    case StartStep::Screen:
    case StartStep::Engine:
    case StartStep::Pagestack:
      break;
  }
  return "";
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

// The start-up of a run, step by step: one list, which the run and the
// check both go through in its order.
#pragma once
#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/lookup.h"
#include "driver/scan.h"
#include "engine/engine.h"
#include "platform/run_lock.h"
#include "platform/text_file.h"

// The board's directory: the current one, where lostline.cfg is.
constexpr const char* kBoardDir = ".";

// One run at a time on a board: a second run waits this long for the first
// to end, looking again at every poll, then stops having written nothing.
constexpr int kRunLockWaitMs = 120000;
constexpr int kRunLockPollMs = 10;
// On standard error once, when a run starts to wait.
constexpr const char* kRunLockWaitLine =
    "lostline: another run is busy with this board; waiting up to 2 minutes for it to end\n";
constexpr const char* kStopBusy = "Another run is still busy with this board: nothing was done.";
constexpr const char* kStopNoLock = "No lock on this board can be taken: nothing was done.";

// Free memory the page pool leaves to the rest of the run.
constexpr int32_t kPagestackReserve = 10000;
// The lines that stop a run at start-up; the engine's steps stop with the
// engine's own message.
constexpr const char* kStopNoConfig = "Unable to open LOSTLINE.CFG";
constexpr const char* kStopNoLog = "Unable to open ACTIVITY.xxx";
constexpr const char* kStopNoDatabase = "Files could not be opened. Program aborting. ";

// Each step, with its stop line and what the run and the check do at it.
enum class StartStep {
  // lostline.cfg read, its directories completed. Stop: kStopNoConfig. The
  // check looks no further without it.
  Config,
  // The run's lock (BoardLock), before anything else is opened: the run
  // waits up to kRunLockWaitMs while another run holds it (stop: kStopBusy)
  // and stops when no lock can be taken (stop: kStopNoLock); the check only
  // looks.
  Lock,
  // The activity log opened for reading. Stop: kStopNoLog.
  Log,
  // The run switches Ctrl-Break checking off and clears the screen; the
  // check leaves the console alone. Never stops.
  Screen,
  // EngineInit. Stop: the engine's message.
  Engine,
  // AllocPagestack, leaving kPagestackReserve. Stop: the engine's message.
  Pagestack,
  // The user database: the run opens it, with the lookup's retries; the
  // check inspects it, writing nothing. Stop: kStopNoDatabase.
  Database,
};
constexpr StartStep kStartSteps[] = {StartStep::Config, StartStep::Lock,      StartStep::Log,
                                     StartStep::Screen, StartStep::Engine,    StartStep::Pagestack,
                                     StartStep::Database};

enum class StartMode { Run, Check };

// What the steps leave, the caller's until the program ends.
struct StartState {
  RunConfig Config;
  ActivityLog Log;     // never written
  UserDatabase Db;     // the check's: the inspected Fileblock, read only
  FileblockInspection Inspection;  // the check's database step
  RunLockState Lock = RunLockState::Unusable;  // the run's: taken or why not; the check's: what it found
};

// The run's lock: on the user-file directory, which every run must read and
// write, so that a configuration saved anew, a board directory the account
// may not read, or two boards sharing one user-file directory change
// nothing; on the board's directory when that one cannot be locked (it is
// missing, say) or is the root directory. `attempt` is RunLockTry for the
// run, RunLockLook for the check.
RunLockState BoardLock(const RunConfig& config, RunLockState (*attempt)(const std::string&));

// Takes one step; true when it went through.
bool TakeStartStep(StartStep step, StartMode mode, StartState& state);
// The line a run stops with when `step` failed. For the engine's steps the
// message of EngineError: asked right after the failure. For the lock's,
// the line of no lock at all (a run that waited in vain says kStopBusy).
std::string StartStopLine(StartStep step);
// The cause a run's pointer to the check names on standard error after a
// stop at `step`, in a few words; empty when it names none.
std::string StopCause(StartStep step, const StartState& state);

// Where the host's open-file limit keeps a run from taking `step`, in the
// check's words; empty while it does not (or the host cannot tell). A run
// holds the standard three files at its start, then its lock, then the
// activity log; the database's open takes its data file, index file and
// journal beside them.
std::string FileLimitStops(StartStep step, const StartState& state);

// The first directory on the way to `dosName` (`dosName` itself too when
// `isDir`) that is missing or no directory, in words ("the directory
// /srv/bbs/LOGS is missing"); empty when there is none.
std::string MissingOnTheWay(const std::string& dosName, bool isDir);

// The start-up of a run, step by step: one list, which the run and the
// check both go through in its order.
#pragma once
#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/lookup.h"
#include "driver/scan.h"
#include "engine/engine.h"
#include "platform/text_file.h"

// The board's directory: the current one, where lostline.cfg is. Before
// its first step a run takes the board's lock, which the check only looks
// at (platform/run_lock.h).
constexpr const char* kBoardDir = ".";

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
constexpr StartStep kStartSteps[] = {StartStep::Config, StartStep::Log,       StartStep::Screen,
                                     StartStep::Engine, StartStep::Pagestack, StartStep::Database};

enum class StartMode { Run, Check };

// What the steps leave, the caller's until the program ends.
struct StartState {
  RunConfig Config;
  ActivityLog Log;     // never written
  UserDatabase Db;     // the check's: the inspected Fileblock, read only
  FileblockInspection Inspection;  // the check's database step
};

// Takes one step; true when it went through.
bool TakeStartStep(StartStep step, StartMode mode, StartState& state);
// The line a run stops with when `step` failed. For the engine's steps the
// message of EngineError: asked right after the failure.
std::string StartStopLine(StartStep step);

/*
 * Carries out one start-up step at a time on a shared StartState and gives the line for a step
 * that failed. Config has to come first, because the log and the database are opened by names it
 * reads. The mode matters at the screen and the database, where a check takes a different path.
 */
#include "driver/startup.h"

#include "driver/scan.h"
#include "platform/console.h"

bool TakeStartStep(StartStep step, StartMode mode, StartState& state) {
  switch (step) {
    case StartStep::Config:
      return ReadRunConfig(&state.Config);
    case StartStep::Log: {
      // The configured name is not shown by the stop line.
      const bool open = OpenActivityLog(state.Log, state.Config.ActivityLogName);
      // Settles the pending code of a failed open; the result is already saved in open.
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
    case StartStep::Log:
      return kStopNoLog;
    case StartStep::Screen:
      // Leads to the empty line below, as TakeStartStep never fails this step.
      break;
    case StartStep::Engine:
    case StartStep::Pagestack:
      return ErrorMessage(EngineError);
    case StartStep::Database:
      return kStopNoDatabase;
  }
  return "";
}

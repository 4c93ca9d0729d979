#include "driver/run.h"

#include <cstdint>
#include <string>

#include "driver/config.h"
#include "driver/lookup.h"
#include "driver/notice.h"
#include "driver/scan.h"
#include "engine/engine.h"
#include "platform/console.h"
#include "platform/exit_chain.h"
#include "platform/text_file.h"

namespace {

// The code shown after a failed close of the user database.
constexpr int kCorruptCode = 2000;

// What the run owns from its start to its end.
struct Run {
  RunConfig config;
  TextFile log;  // open until the program ends, never written
  UserDatabase db;
  uint8_t savedAttr = 0;
};

void StopUnlessEngineOk() {
  if (!EngineOk) StopRun(ErrorMessage(EngineError));
}

}  // namespace

void StartComponents() {
  ConsoleInit();
  // The allocation hook: HeapAlloc already yields null on failure, so there
  // is nothing to install.
  EngineStartup();
}

void StopRun(const std::string& line) {
  ConsoleWriteLine(line);
  Terminate();
}

void RunLostline() {
  // Static: the run's state lives until the program ends, whichever way.
  static Run run;

  run.savedAttr = ConsoleGetAttr();

  if (!ReadRunConfig(&run.config)) StopRun(kStopNoConfig);

  // The configured name is not shown.
  if (!TextOpenRead(run.log, run.config.ActivityLogName)) {
    IoResult();
    StopRun(kStopNoLog);
  }

  ConsoleBreakCheckOff();
  ConsoleClearScreen();

  EngineInit(NetworkPresent());
  StopUnlessEngineOk();

  AllocPagestack(kPagestackReserve);
  StopUnlessEngineOk();

  run.config.UserFileDir = CompleteDir(run.config.UserFileDir);
  run.config.UserDbDir = CompleteDir(run.config.UserDbDir);

  if (!OpenUserDatabase(run.db, run.config.UserDbDir)) {
    StopRun(kStopNoDatabase);
  }

  StartNotices(run.config);
  ScanActivityLog(run.log, run.config, run.db);
  AppendTrailers(run.config);

  CloseFileblock(run.db.Handle);
  if (!EngineOk) ConsoleWriteLine("Data may be corrupt. " + std::to_string(kCorruptCode));

  ReleasePagestack();
  EngineExit();

  ConsoleSetAttr(run.savedAttr);
  ConsoleClearScreen();
  Terminate();
}

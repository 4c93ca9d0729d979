// The engine status's inner side: the reset with which operations begin and
// the check for an I/O error that the text-file layer left pending. The
// status itself, its codes and ErrorMessage are in the face.
#pragma once
#include <cstdint>
#include <string>

#include "engine/engine.h"

// EngineOk := true, EngineError := 0.
void ResetEngineStatus();
// Records a failure: EngineOk := false, EngineError := code. The one way
// the engine reports one.
void EngineFail(int16_t code);
// Consumes the text-file layer's pending I/O error (reading it clears it)
// and turns it into the engine's status: when one was pending, EngineOk :=
// false and EngineError := 10140, result true; otherwise false, the status
// left alone. The file layer calls it right after each DOS call, before it
// looks at what DOS answered.
bool CheckPendingIo();

// Runs one step on a clean status so that its own outcome can be seen. True
// when it succeeded: the caller's status is then back as it was. False when
// it failed: the status holds the step's failure.
template <typename Step>
bool StepSucceeds(Step step) {
  const bool ok = EngineOk;
  const int16_t error = EngineError;
  ResetEngineStatus();
  step();
  if (!EngineOk) return false;
  EngineOk = ok;
  EngineError = error;
  return true;
}

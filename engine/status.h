// The engine status's inner side: the reset with which operations begin and
// the check for an I/O error that the text-file layer left pending. The
// status itself, its codes and ErrorMessage are in the face.
#pragma once
#include <cstdint>
#include <string>

#include "engine/engine.h"

// EngineOk := true, EngineError := 0.
void ResetEngineStatus();
// Reads (and so clears) the text-file layer's pending I/O error. When one was
// pending: EngineOk := false, EngineError := 10140, result true. Otherwise
// false, and the status is left alone.
bool CheckPendingIo();

// Start and end of engine use, and the exit handler. NetworkPresent,
// EngineStartup, EngineInit and EngineExit are in the face.
#pragma once

#include "engine/engine.h"

// Closes every Fileblock of the open-Fileblock list, in the order they were
// opened; a failing close does not stop the walk. With no failure the status
// is the last close's (an empty list leaves it alone); otherwise EngineOk
// false and EngineError the first failure's code.
void CloseAllFileblocks();
// Empties the open-Fileblock list (freeing its nodes, not the Fileblocks),
// sets PagestackCount to 0 and resets the status.
void ResetEngineGlobals();
// Run at program termination: reinstalls the handler saved at start-up, then
// CloseAllFileblocks; its outcome is reported nowhere.
void EngineExitHandler();

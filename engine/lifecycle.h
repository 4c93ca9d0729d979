// Start and end of engine use, and the exit handler.
#pragma once

bool NetworkPresent();
void EngineInit(bool networked);
void EngineExit();
void CloseAllFileblocks();
void ResetEngineGlobals();
void EngineExitHandler();
// The engine's start-up step: empties the globals, installs the handler.
void EngineStartup();

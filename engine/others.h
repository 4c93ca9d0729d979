// Another program beside the engine: a look for one that holds a
// Fileblock's files, and the data header's write that leaves alone what
// such a program wrote. FileblockHeldByOthers and FileblockLeftToOthers are
// in the face.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"

// When another program holds one of fb's open files, marks fb as left to it
// (LeaveAlone, InUse) and says true. Leaves the status alone.
bool LeaveToOthersIfHeld(Fileblock& fb);

// The close's write of the data file's header, IndexSuspect `indexSuspect`:
// nothing when the file holds those bytes already; nothing either, with
// fb.Left set, when the file no longer holds what this run last read or
// wrote there (HeaderChanged) or another program holds it (InUse).
// Otherwise, and when the header cannot be read back, WriteHeader. Resets
// the status first; fails only as WriteHeader does.
void WriteDataHeaderUnlessOthers(Fileblock& fb, uint8_t indexSuspect);

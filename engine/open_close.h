// The open and close entries of a Fileblock. OpenFileblock and
// CloseFileblock are in the face; the save mode, which the program never
// uses, is here.
#pragma once
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/fileblock.h"

// Opens `name` as OpenFileblock does, but in save mode: a dialog file found
// at open is replayed and emptied to its filler byte, and one that is absent
// is created so; either way it stays open, at its end, until the close,
// which leaves it on disk and writes no data-file header.
// On success: `var` points to the open Fileblock; EngineOk true.
// On failure: the codes of OpenFileblock, and those of creating the dialog
// file (9900, 9901, 10075, 10140); a failure after the core open closes the
// Fileblock again and leaves `var` null.
void OpenSaveFileblock(Fileblock*& var, const std::string& name);

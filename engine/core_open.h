// The core open, which both open modes and the inspection share, and its
// undo.
#pragma once
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/fileblock.h"

// The open that both modes share: data and index files, headers, record.
// Leaves DialogFile to its caller. Codes as OpenFileblock's up to the dialog
// file's stage (engine.h); a data record length outside `minRecLen` to
// `maxRecLen` fails with 10020 after every other check. A failure leaves
// `var` as it was and nothing open or allocated. On success `var` points to
// the new record, listed as open.
void OpenFileblockCore(Fileblock*& var, const std::string& name, uint8_t mode,
                       int32_t minRecLen = INT32_MIN, int32_t maxRecLen = INT32_MAX);

// The core open for a read-only inspection: the files are opened with
// `mode`, and at each file's step its read-and-write access is probed as
// well, so that a file the open could not write fails that step with the
// code the open would report there. *refused names a file that is there but
// may not be written (None when there is none) and *refusedDos gets the
// probe's DOS code.
void ProbeFileblockCore(Fileblock*& var, const std::string& name, uint8_t mode, int32_t minRecLen,
                        int32_t maxRecLen, FileRole* refused, int* refusedDos);
// Frees the key descriptors, the Keys array and the record (no file work).
void FreeFileblock(Fileblock* fb);
// Takes apart a Fileblock that no close is to write back: the undo of a
// failed core open and the close of an inspected one. Takes it out of the
// open-Fileblock list (when it is listed), closes whichever of its files are
// open and frees it; writes nothing. The steps' own failures are dropped:
// the status ends reset.
void UndoCoreOpen(Fileblock* fb);

// The public open and close entries of a Fileblock.
#pragma once
#include <cstdint>
#include <string>

#include "engine/fileblock.h"

void OpenFileblock(Fileblock*& var, const std::string& name);
// OpenFileblock for a caller that can only use data records of minRecLen to
// maxRecLen bytes. A data file whose header gives another record length is
// refused as soon as the headers are read, before the journal is looked at:
// no journal replayed or deleted, no header written, every file left as it
// was; the variable ends null. Fails with 10020 for a refused record length,
// otherwise as OpenFileblock.
void OpenFileblockWithin(Fileblock*& var, const std::string& name, int32_t minRecLen,
                         int32_t maxRecLen);
void OpenSaveFileblock(Fileblock*& var, const std::string& name);
void CloseFileblock(Fileblock*& var);

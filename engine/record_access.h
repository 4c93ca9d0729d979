// Reading data records and the per-index position. ReadRecord,
// ReadRecords, FileblockRecLen, ResetKeyPosition and AdviseFileblock are in
// the face.
#pragma once

#include "engine/engine.h"
#include "engine/fileblock.h"

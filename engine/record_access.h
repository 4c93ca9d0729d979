// Reading data records and the per-index position.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"

void ReadRecord(Fileblock& fb, int32_t recNr, void* buffer);
void ResetKeyPosition(Fileblock& fb, int16_t keyNr);
void AdviseFileblock(Fileblock& fb, int16_t advice);

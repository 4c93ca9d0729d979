// Reading data records and the per-index position.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"

void ReadRecord(Fileblock& fb, int32_t recNr, void* buffer);
// Reads up to `count` consecutive data records, from record `first` on,
// into `buffer` (room for count x RecLen bytes) in positioned reads of as
// many whole records as one piece of the file layer holds (65520 bytes),
// and returns how many records stand whole at the buffer's start. The
// outcome is that of ReadRecord for each record in turn, stopping at the
// first that fails: all `count` with EngineOk true, or fewer with EngineOk
// false and the code ReadRecord gives for the first record missing (10070
// for one that ends past the end of the file, or past the 32-bit range).
// A read that DOS refuses is done again record by record over its piece,
// so every record before the first one that cannot be read by itself is
// still delivered. Nothing is kept between calls: each reads the file as
// it is at that moment.
int32_t ReadRecords(Fileblock& fb, int32_t first, int32_t count, void* buffer);
void ResetKeyPosition(Fileblock& fb, int16_t keyNr);
void AdviseFileblock(Fileblock& fb, int16_t advice);

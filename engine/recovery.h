// Replay of a Fileblock's dialog file into its data and index files.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"

constexpr int16_t kDialogHeaderKind = 1000;
constexpr int16_t kDialogEndKind = 2000;
constexpr int32_t kNoFreedHead = -2;

void RecoverFileblock(Fileblock& fb);
void ReplayDialogFile(Fileblock& fb);
void ReplayPageRecord(Fileblock& fb, int16_t entryCount);
void ReplayHeaderRecord(Fileblock& fb);
void LinkFreed(Fileblock& fb, int32_t n, int16_t keyNr);

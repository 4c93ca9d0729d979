// The 26-byte header records of the data file and the indexes (layout.h),
// read and written little-endian byte by byte.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"
#include "engine/layout.h"

// Decodes a 26-byte header image of key keyNr into `into`: for key 0 the
// key count (byte 16 alone) into *numKeys and byte 20 into *indexSuspect
// (when not null); for an index bytes 16 to 25 but the reserved byte 21.
// The one reading of the layout, for the files and the dialog file alike.
void DecodeHeader(const uint8_t* image, int keyNr, KeyDescriptor& into, int8_t* numKeys,
                  uint8_t* indexSuspect);
// Both reset the status first and fail with the code of their read or write.
// Reads header keyNr (0 = data file) into `into`; for key 0 also sets
// fb.NumKeys and *indexSuspect. A failed read changes nothing.
// REQUIRES: for an index, into.SlotOffset is set.
void ReadHeader(Fileblock& fb, int keyNr, KeyDescriptor& into, uint8_t* indexSuspect);
// A read that succeeds keeps the bytes in into.HeaderSeen, a write that
// succeeds the bytes it wrote in the key's HeaderSeen.
// Writes header keyNr from fb.Keys[keyNr]; leaves the reserved bytes on disk.
// Does not touch HeaderDirty. Fails with 10140 for a key fb lacks.
void WriteHeader(Fileblock& fb, int keyNr, uint8_t indexSuspect);
// The bytes of the data file's header that WriteHeader(fb, 0, indexSuspect)
// would write, into `image`; returns how many (21, or RecLen when records
// are shorter than that).
int32_t DataHeaderImage(const Fileblock& fb, uint8_t indexSuspect, uint8_t* image);
// The 26 bytes WriteHeader(fb, keyNr, ...) would make of index keyNr's
// header (byte 21, which it leaves on disk, 0), into `image`.
void IndexHeaderImage(const Fileblock& fb, int keyNr, uint8_t* image);
// Whether header images `a` and `b` of key keyNr agree in the bytes a
// header write owns: the first `owned` of the data file's (DataHeaderImage),
// all but byte 21 of an index's.
bool HeaderHoldsOwned(const uint8_t* a, const uint8_t* b, int keyNr, int32_t owned);

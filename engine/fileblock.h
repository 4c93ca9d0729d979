// The Fileblock record, its key descriptors, names, headers, the
// open-Fileblock list and the core open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/file_layer.h"

constexpr int kMaxKeys = 100;
constexpr int kMaxKeyLen = 30;
constexpr int kHeaderSize = 26;
// Far beyond what the configuration can give (a directory of 255
// characters, a separator and "allusers"), so that no host path is cut.
constexpr std::size_t kFileblockNameMax = 512;

// Where the sequential reading of an index stands. This engine reads no
// index sequentially: the one state it sets, after the open and at
// ResetKeyPosition, is None, no key current.
enum class SequentialPosition : uint8_t { None = 0 };

// The header record: the first 26 bytes of the data file, and of each
// index's slot in row 0 of the index file. Where its fields stand:
constexpr int kFirstFreeAt = 0;
constexpr int kFreeCountAt = 4;
constexpr int kAllocCountAt = 8;
constexpr int kRecLenAt = 12;
constexpr int kKeyCountAt = 16;      // data file: the key count; the open reads byte 16 alone
constexpr int kIndexSuspectAt = 20;  // data file: IndexSuspect
constexpr int kHdrLong16At = 16;     // index: HdrLong16
constexpr int kHdrByte20At = 20;     // index: HdrByte20
constexpr int kReservedAt = 21;      // both: reserved, never written
constexpr int kHdrLong22At = 22;     // index: HdrLong22

// One per element of a Fileblock's Keys: the data file's header values
// (element 0) or an index's. The Hdr fields are an index header's bytes that
// this engine does not interpret: held as the open read them (or as a
// replayed header image gives them) and written back as held.
struct KeyDescriptor {
  int32_t HdrLong22 = 0;  // index header bytes 22 to 25, behind the reserved byte
  int32_t FirstFree = 0;
  int32_t FreeCount = 0;
  int32_t AllocCount = 0;
  int32_t RecLen = 0;     // a data record's length, or an index's page record length
  int32_t HdrLong16 = 0;  // index header bytes 16 to 19, where the data header has the key count
  uint8_t HdrByte20 = 0;  // index header byte 20, where the data header has IndexSuspect
  bool HeaderDirty = false;
  bool PosReset = false;
  uint8_t KeyLen = 0;
  int32_t SlotOffset = 0;  // where the index's slot begins within each row of the index file
  SequentialPosition PosState = SequentialPosition::None;
};

struct Fileblock {
  FileHandle DataFile;
  FileHandle IndexFile;
  FileHandle DialogFile;
  int8_t NumKeys = 0;
  // The length of one row of the index file: the sum of the indexes' page
  // record lengths, one slot each. Row 0 holds the index headers, row n
  // (from 1) page n of every index.
  int32_t RowLen = 0;
  KeyDescriptor** Keys = nullptr;  // NumKeys + 1 elements; 0 is the data file
  bool SaveMode = false;
};

// Where index keyNr's slot in row `row` of the index file begins: its header
// for row 0, its page `row` otherwise. In 64 bits: the caller checks the
// 32-bit range.
inline int64_t IndexSlotPosition(const Fileblock& fb, int keyNr, int32_t row) {
  return static_cast<int64_t>(row) * fb.RowLen + fb.Keys[keyNr]->SlotOffset;
}

// --- names (no status, no file work) ---
void RemoveSpaces(std::string& name);
// Deletes the blanks after the last directory separator; the directory part
// is kept as given.
void RemoveSpacesFromFileName(std::string& name);
void SplitFileblockName(const std::string& name, std::string* dataBase, std::string* indexBase);
// Position (1-based) of the last "." in *dotPos (0 when none); true when
// there is one and no "\" after it.
bool HasExtension(const std::string& name, std::size_t* dotPos);
std::string ForceExtension(const std::string& name, const std::string& extension);

// The names of a Fileblock's three files, derived from the Fileblock name as
// every open and the inspection take it: its first kFileblockNameMax
// characters, split at the first ";" and blanks dropped from each file-name
// part; the data base name gives DAT and DIA, the index base name IX.
struct FileblockFileNames {
  std::string Data;
  std::string Index;
  std::string Dialog;
};
FileblockFileNames NameFileblockFiles(const std::string& name);

// --- headers (26 bytes, little-endian, packed byte by byte) ---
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
// Writes header keyNr from fb.Keys[keyNr]; leaves the reserved bytes on disk.
// Does not touch HeaderDirty. Fails with 10140 for a key fb lacks.
void WriteHeader(Fileblock& fb, int keyNr, uint8_t indexSuspect);

// --- the open-Fileblock list ---
struct OpenFileblockNode {
  OpenFileblockNode* Next = nullptr;
  Fileblock* Block = nullptr;
};
extern OpenFileblockNode* OpenFileblockList;

// Whether `fb` is listed. Leaves the status alone.
bool IsOpenFileblock(const Fileblock* fb);
// Resets the status and appends `fb` to the list. Fails with 10100 when
// memory for its node runs out.
void AddOpenFileblock(Fileblock* fb);
// Resets the status and takes `fb` out of the list; one that is not listed
// is no error.
void RemoveOpenFileblock(Fileblock* fb);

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

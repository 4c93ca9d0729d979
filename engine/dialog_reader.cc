// The dialog file's reader. Map:
//   - anonymous helpers: the record layout's offsets, ReadOn (one read at
//     the reader's offset), PageRecordsInFile and PageFits (the bound on
//     where a page may land), NoteImage and ComparisonOf (the counts of
//     the header images, for a dialog file the database has outgrown);
//   - CompareDialogWithDisk: the rule that leaves an outgrown dialog file;
//   - the kinds and lengths (DialogKindType, DialogRecordLength): a new
//     record kind goes here first;
//   - the record steps (StartDialogReader, ReadDialogKind, the page's and
//     the header's rest) and the header record's fields;
//   - WalkDialogFile, the walk the replay and the inspection share.
#include "engine/dialog_reader.h"

#include <cstdint>
#include <limits>

#include "engine/file_layer.h"
#include "engine/headers.h"
#include "engine/le_bytes.h"
#include "engine/pagestack.h"
#include "engine/status.h"

namespace {

// A header record's fields within the bytes behind its kind word.
constexpr int kKeyNrOffset = kDialogHeaderKeyAt - kDialogKindSize;
constexpr int kImageOffset = kDialogHeaderImageAt - kDialogKindSize;
constexpr int kPreviousHeadOffset = kDialogHeaderPreviousAt - kDialogKindSize;
constexpr int kKindSize = kDialogKindSize;
constexpr int kPageKeyField = kDialogPageBlankAt - kDialogPageKeyAt;  // the key number and a byte without meaning
constexpr int kPageBlank = kDialogPageBlankSize;  // the two bytes without meaning before the entries

bool FitsPosition(int64_t position) {
  return position >= 0 && position <= std::numeric_limits<int32_t>::max();
}

bool NamesKey(const Fileblock& fb, int keyNr) { return keyNr >= 0 && keyNr <= fb.NumKeys; }

bool NamesIndex(const Fileblock& fb, int keyNr) { return keyNr >= 1 && keyNr <= fb.NumKeys; }

// Reads `count` bytes at the reader's offset; false (the status set) when
// they are not all there.
bool ReadOn(DialogReader& r, void* buffer, uint16_t count) {
  FileReadExact(*r.File, buffer, count);
  if (!EngineOk) return false;
  r.Offset += count;
  return true;
}

// The whole page records of the dialog file, from its first record up to
// what the replay would stop at: the end record, an unknown kind, a page of
// a key fb lacks, or the end of the file (a cut record does not count). The
// reader's file position is put back. -1 (the status set) when DOS fails.
int64_t PageRecordsInFile(DialogReader& r, const Fileblock& fb) {
  int32_t length = 0;
  FileLength(*r.File, &length);
  if (!EngineOk) return -1;
  int64_t count = 0;
  int64_t at = kDialogFirstRecordAt;
  for (;;) {
    uint8_t head[kKindSize + kPageKeyField];
    if (at + kKindSize > length) break;
    FileReadAt(*r.File, static_cast<int32_t>(at), kKindSize, head);
    if (!EngineOk) return -1;
    const int16_t kind = LoadLE16(head);
    int64_t recordLength = 0;
    bool stop = false;
    switch (DialogKindType(kind)) {
      case DialogRecordType::Page:
        if (at + kKindSize + kPageKeyField > length) {
          stop = true;
          break;
        }
        FileReadAt(*r.File, static_cast<int32_t>(at + kKindSize), kPageKeyField, head + kKindSize);
        if (!EngineOk) return -1;
        if (!NamesIndex(fb, head[kKindSize])) {
          stop = true;
          break;
        }
        recordLength = DialogRecordLength(kind, fb.Keys[head[kKindSize]]->KeyLen);
        if (at + recordLength > length) {
          stop = true;
          break;
        }
        ++count;
        break;
      case DialogRecordType::Header:
        recordLength = DialogRecordLength(kind, 0);
        stop = at + recordLength > length;
        break;
      case DialogRecordType::End:
      case DialogRecordType::Invalid:
        stop = true;
        break;
    }
    if (stop) break;
    at += recordLength;
  }
  FileSeek(*r.File, r.Offset);
  return EngineOk ? count : -1;
}

// Whether page pageNr of index keyNr lies where the dialog file may put a
// page: not in the header row, its write within the 32-bit file range, and
// in a row that either exists already or that the dialog file could have
// allocated. The BBS records every page it writes in the dialog file, so
// one of N page records grows the index file by N rows at most, whatever
// their order; a page farther out is damage, whose write would fill a disk
// with zeros. The bound is the rows before the replay and the dialog file's
// whole page records: those read so far, this one and those after it.
bool PageFits(DialogReader& r, const Fileblock& fb, int keyNr, int entryCount, int32_t pageNr) {
  if (pageNr < 1 || !FitsPosition(DialogPageEnd(fb, keyNr, entryCount, pageNr))) return false;
  if (r.IndexRows < 0) {
    // Before the first page is applied the file is as the BBS left it.
    int32_t length = 0;
    FileLength(fb.IndexFile, &length);
    if (!EngineOk) return false;
    // A row the file ends inside counts as one it reaches into.
    r.IndexRows = (static_cast<int64_t>(length) + fb.RowLen - 1) / fb.RowLen;
  }
  if (pageNr < r.IndexRows + r.PageRecords + 1) return true;  // this record counts
  // Only a page past what the records so far allow pays for the count of
  // them all, once for the whole file.
  if (r.PageRecordsInFile < 0) r.PageRecordsInFile = PageRecordsInFile(r, fb);
  return r.PageRecordsInFile >= 0 && pageNr < r.IndexRows + r.PageRecordsInFile;
}

// Notes a header record's counts for its key, and the key's counts before
// the first of them is applied.
void NoteImage(const Fileblock& fb, const uint8_t* rest, DialogWalk* out) {
  const int keyNr = DialogHeaderKey(rest);
  const uint8_t* image = rest + kImageOffset;
  const int32_t alloc = LoadLE32(image + kAllocCountAt);
  const int32_t free = LoadLE32(image + kFreeCountAt);
  KeyImages& k = out->Keys[keyNr];
  if (!k.Written) {
    k.Written = true;
    k.DiskAllocCount = fb.Keys[keyNr]->AllocCount;
    k.DiskFreeCount = fb.Keys[keyNr]->FreeCount;
    k.MaxAllocCount = alloc;
    k.MinFreeCount = free;
    return;
  }
  if (alloc > k.MaxAllocCount) k.MaxAllocCount = alloc;
  if (free < k.MinFreeCount) k.MinFreeCount = free;
}

DialogComparison ComparisonOf(const DialogWalk& walk, int keyNr) {
  const KeyImages& k = walk.Keys[keyNr];
  DialogComparison c;
  c.Compared = true;
  c.Key = keyNr;
  c.AllocCount = k.DiskAllocCount;
  c.MaxImageAllocCount = k.MaxAllocCount;
  c.FreeCount = k.DiskFreeCount;
  c.MinImageFreeCount = k.MinFreeCount;
  // A FreeCount one below an image is the BBS's own order: the image of a
  // change that frees a record is journalled before the header is written.
  c.Outgrown = k.DiskAllocCount > k.MaxAllocCount ||
               static_cast<int64_t>(k.DiskFreeCount) < static_cast<int64_t>(k.MinFreeCount) - 1;
  return c;
}

}  // namespace

DialogComparison CompareDialogWithDisk(const Fileblock& fb, const DialogWalk& walk) {
  DialogComparison first;
  for (int keyNr = 0; keyNr <= fb.NumKeys && keyNr <= kMaxKeys; ++keyNr) {
    if (!walk.Keys[keyNr].Written) continue;
    DialogComparison c = ComparisonOf(walk, keyNr);
    const int32_t recLen = fb.Keys[0]->RecLen;
    if (keyNr == 0 && recLen > 0) {
      int32_t length = 0;
      FileLength(fb.DataFile, &length);
      if (EngineOk) {
        c.Records = length / recLen;
        c.RecordsAllowed = static_cast<int64_t>(c.MaxImageAllocCount) + 1;
        if (c.Records > c.RecordsAllowed) c.Outgrown = true;
      }
    }
    if (c.Outgrown) return c;
    if (!first.Compared) first = c;
  }
  return first;
}

DialogRecordType DialogKindType(int16_t kind) {
  if (kind >= 1 && kind <= kDialogPageMaxKind) return DialogRecordType::Page;
  if (kind == kDialogHeaderKind) return DialogRecordType::Header;
  if (kind == kDialogEndKind) return DialogRecordType::End;
  return DialogRecordType::Invalid;
}

int64_t DialogRecordLength(int16_t kind, int keyLen) {
  switch (DialogKindType(kind)) {
    case DialogRecordType::Page:
      // The kind word is the entry count.
      return kKindSize + kPageKeyField + kPageBlank +
             static_cast<int64_t>(kind) * PackedEntryLength(keyLen) + kDialogPageTrailer;
    case DialogRecordType::Header:
      return kKindSize + kDialogHeaderRest;
    case DialogRecordType::End:
      return kKindSize;
    case DialogRecordType::Invalid:
      break;
  }
  return 0;
}

int64_t DialogPageEnd(const Fileblock& fb, int keyNr, int entryCount, int32_t pageNr) {
  return IndexSlotPosition(fb, keyNr, pageNr) + kPageEntriesAt +
         static_cast<int64_t>(entryCount) * PackedEntryLength(fb.Keys[keyNr]->KeyLen);
}

void StartDialogReader(DialogReader& r, FileHandle& dialog) {
  r = DialogReader{};
  r.File = &dialog;
  FileSeek(dialog, kDialogFirstRecordAt);
  if (!EngineOk) EngineFail(kErrRepair);
}

DialogRecordType ReadDialogKind(DialogReader& r, int16_t* kind) {
  uint8_t bytes[kKindSize];
  if (!ReadOn(r, bytes, sizeof bytes)) return DialogRecordType::Invalid;
  *kind = LoadLE16(bytes);
  const DialogRecordType type = DialogKindType(*kind);
  switch (type) {
    case DialogRecordType::End:
      r.WholeEnd = r.Offset;
      break;
    case DialogRecordType::Page:
    case DialogRecordType::Header:
    case DialogRecordType::Invalid:
      break;
  }
  return type;
}

int ReadDialogPageKey(DialogReader& r, const Fileblock& fb) {
  uint8_t field[kPageKeyField];  // the key number, then a byte without meaning
  if (!ReadOn(r, field, sizeof field)) return 0;
  if (!NamesIndex(fb, field[0])) {
    EngineFail(kErrRepair);
    return 0;
  }
  return field[0];
}

void ReadDialogPageRest(DialogReader& r, const Fileblock& fb, int keyNr, int entryCount,
                        uint8_t* into, int32_t* pageNr, int32_t* headerLong) {
  // What lies between the key field and the trailer: the blank bytes and the entries.
  const int64_t middle = DialogRecordLength(static_cast<int16_t>(entryCount), fb.Keys[keyNr]->KeyLen) -
                         kKindSize - kPageKeyField - kDialogPageTrailer;
  if (!ReadOn(r, into, static_cast<uint16_t>(middle))) return;
  uint8_t trailer[kDialogPageTrailer];
  if (!ReadOn(r, trailer, sizeof trailer)) return;
  *pageNr = LoadLE32(trailer + kDialogTrailerPageNrAt);
  *headerLong = LoadLE32(trailer + kDialogTrailerHeaderLongAt);
  if (!PageFits(r, fb, keyNr, entryCount, *pageNr)) {
    EngineFail(kErrRepair);
    return;
  }
  ++r.PageRecords;
  r.WholeEnd = r.Offset;
}

void ReadDialogHeaderRest(DialogReader& r, const Fileblock& fb, uint8_t* rest,
                          int32_t indexLength, int32_t* linkPosition) {
  if (!ReadOn(r, rest, static_cast<uint16_t>(DialogRecordLength(kDialogHeaderKind, 0) - kKindSize))) return;
  if (!DialogHeaderRecordFits(fb, rest, indexLength, linkPosition)) {
    EngineFail(kErrRepair);
    return;
  }
  r.WholeEnd = r.Offset;
}

int DialogHeaderKey(const uint8_t* rest) { return LoadLE16(rest + kKeyNrOffset); }

int32_t DialogFreedUnit(const uint8_t* rest) { return LoadLE32(rest + kImageOffset); }

int32_t DialogPreviousHead(const uint8_t* rest) { return LoadLE32(rest + kPreviousHeadOffset); }

bool FreedUnitPosition(const Fileblock& fb, int32_t n, int keyNr, int32_t indexLength,
                       int32_t* position) {
  if (!NamesKey(fb, keyNr)) return false;
  const int64_t p = keyNr == 0 ? static_cast<int64_t>(n) * fb.Keys[0]->RecLen
                               : IndexSlotPosition(fb, keyNr, n);
  if (!FitsPosition(p)) return false;
  // Past the header (the data file's 26 bytes, the index file's header
  // row) and with all the link's bytes inside the file as it stands: a
  // damaged dialog file could otherwise grow a file or write into a header.
  const int32_t headerEnd = keyNr == 0 ? kHeaderSize : fb.RowLen;
  if (p < headerEnd) return false;
  int32_t length = 0;
  FileLength(keyNr == 0 ? fb.DataFile : fb.IndexFile, &length);
  if (!EngineOk) return false;
  if (keyNr > 0 && indexLength > length) length = indexLength;
  if (p + kLinkSize > length) return false;
  *position = static_cast<int32_t>(p);
  return true;
}

bool DialogHeaderRecordFits(const Fileblock& fb, const uint8_t* rest, int32_t indexLength,
                            int32_t* linkPosition) {
  const int keyNr = DialogHeaderKey(rest);
  const uint8_t* image = rest + kImageOffset;
  // A damaged dialog file must not reshape the Fileblock: the key must exist,
  // the key count and the record length must stay what the files have.
  if (!NamesKey(fb, keyNr)) return false;
  if (keyNr == 0 && static_cast<int8_t>(image[kKeyCountAt]) != fb.NumKeys) return false;
  if (LoadLE32(image + kRecLenAt) != fb.Keys[keyNr]->RecLen) return false;
  // Checked before the link too, so that a refused link leaves FirstFree alone.
  return DialogPreviousHead(rest) == kNoFreedHead ||
         FreedUnitPosition(fb, DialogFreedUnit(rest), keyNr, indexLength, linkPosition);
}

void WalkDialogFile(Fileblock& fb, FileHandle& dialog, HeaderImages images, DialogWalk* out) {
  *out = DialogWalk{};
  ResetEngineStatus();
  DialogReader reader;
  StartDialogReader(reader, dialog);
  int32_t indexLength = 0;  // what the pages replayed so far would make of the index file
  while (EngineOk) {
    int16_t kind = 0;
    const DialogRecordType type = ReadDialogKind(reader, &kind);
    if (!EngineOk) break;
    switch (type) {
      case DialogRecordType::Page: {
        const int keyNr = ReadDialogPageKey(reader, fb);
        if (!EngineOk) break;
        uint8_t entries[kPageBlank + kDialogPageMaxKind * PackedEntryLength(kMaxKeyLen)];
        int32_t pageNr = 0;
        int32_t headerLong = 0;
        ReadDialogPageRest(reader, fb, keyNr, kind, entries, &pageNr, &headerLong);
        if (!EngineOk) break;
        // The reader has found the page's end within 32 bits.
        const int64_t pageEnd = DialogPageEnd(fb, keyNr, kind, pageNr);
        if (pageEnd > indexLength) indexLength = static_cast<int32_t>(pageEnd);
        break;
      }
      case DialogRecordType::Header: {
        uint8_t rest[kDialogHeaderRest];
        int32_t linkPosition = 0;
        ReadDialogHeaderRest(reader, fb, rest, indexLength, &linkPosition);
        if (!EngineOk) break;
        NoteImage(fb, rest, out);
        if (images == HeaderImages::Apply) ApplyDialogHeaderImage(fb, rest);
        break;
      }
      case DialogRecordType::End:
        out->EndRecord = true;
        break;
      case DialogRecordType::Invalid:
        EngineFail(kErrRepair);
        break;
    }
    if (!EngineOk || out->EndRecord) break;
    ++out->CompleteRecords;
  }
  // The end of the file ends the records (10070); any other failure is one
  // the replay turns into its refusal.
  out->Refused = !EngineOk && EngineError != kErrRead;
  out->WholeEnd = reader.WholeEnd;
  ResetEngineStatus();
}

void ApplyDialogHeaderImage(Fileblock& fb, const uint8_t* rest) {
  const int keyNr = DialogHeaderKey(rest);
  int8_t numKeys = fb.NumKeys;
  DecodeHeader(rest + kImageOffset, keyNr, *fb.Keys[keyNr], &numKeys, nullptr);
  fb.NumKeys = numKeys;
}

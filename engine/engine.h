// The record-file engine as its users see it: all that the driver needs to
// read a user database. A Fileblock is a keyed file of fixed-length records
// under one base name: the data file NAME.DAT, the index file NAME.IX (only
// when the data file's header counts keys) and the dialog file NAME.DIA,
// where the BBS records its changes to the other two before it makes them,
// and which an open replays into them.
//
// The status. Every operation below reports through EngineOk and
// EngineError. Unless its comment says otherwise, an operation begins by
// resetting them (EngineOk true, EngineError 0), so that on success they
// are true and 0; on failure EngineOk is false and EngineError holds one of
// the codes below. A failure never stops the program: the caller tests
// EngineOk after each call whose outcome it needs.
//
// A REQUIRES line names what the caller must make sure of; the debug and
// sanitizer builds check it and stop the program at a call that breaks it.
//
// Tests and fuzz targets that check the engine's inner state include its
// inner headers (engine/fileblock.h and the others) as well.
//
// Map: the status and its codes; the Fileblock and what was left to
// another program (LeftToOthers, DialogComparison); start and end of use;
// open and close, with the look for other programs; records; the
// read-only inspection behind --check. A new operation goes in the section
// of its kind, with what it leaves in the status.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos_name_info.h"

extern bool EngineOk;
extern int16_t EngineError;

// The codes the engine sets. ErrorMessage gives the words for each, from
// the one table of them (engine/status.cc).
constexpr int16_t kErrInvalidPath = 9900;
constexpr int16_t kErrTooManyFiles = 9901;
constexpr int16_t kErrFileNotFound = 9903;
constexpr int16_t kErrInvalidDescriptor = 9904;
constexpr int16_t kErrFileSize = 9907;
constexpr int16_t kErrPagestackSmall = 10000;
constexpr int16_t kErrIndexCorrupt = 10010;
constexpr int16_t kErrAlreadyOpen = 10011;
constexpr int16_t kErrRecLen = 10020;
constexpr int16_t kErrDescriptorMemory = 10030;
constexpr int16_t kErrTooManyKeys = 10060;
constexpr int16_t kErrRead = 10070;
constexpr int16_t kErrWrite = 10075;
constexpr int16_t kErrNotOpen = 10080;
constexpr int16_t kErrFileblockMemory = 10100;
constexpr int16_t kErrKeyLenPageSize = 10120;
constexpr int16_t kErrInternal = 10140;
constexpr int16_t kErrInternalAccess = 10150;
constexpr int16_t kErrNotClosed = 10160;
constexpr int16_t kErrInvalidKey = 10171;
constexpr int16_t kErrRepair = 10180;

// The engine's message for `code`, or the empty text for a code it has no
// message for (0 and negative codes included). Leaves the status alone.
std::string ErrorMessage(int16_t code);

// One open Fileblock. A caller holds it through its Fileblock variable, a
// pointer that is null while nothing is open through it, and does not look
// inside.
struct Fileblock;

// Which of a Fileblock's files: the data file, the index file, the dialog
// file.
enum class FileRole : uint8_t { None, Data, Index, Dialog };

// What an open or a close of the normal mode left unwritten because of
// another program.
enum class LeftToOthers : uint8_t {
  No,             // nothing: whatever needed writing was written
  InUse,          // another program held one of the files: nothing of the
                  // Fileblock was written, its dialog file was left as it was
  HeaderChanged,  // another program changed a header after this run read it:
                  // the close, or the dialog file's replay, left it as that
                  // program wrote it (the replay stopped there and left the
                  // dialog file)
  Stopped,        // another program took up one of the files, or changed the
                  // dialog file, during its replay: the replay stopped where
                  // it stood and the dialog file was left
  Outgrown,       // the dialog file was one the database has outgrown
                  // (DialogComparison): neither it nor the database was written
};

// The counts on disk that a dialog file's header images were compared with,
// before its replay: a dialog file written before the database's later
// work (another program's appends, records it took from the free chain)
// would undo that work. For the first key whose header the dialog file
// writes and the database has outgrown, or else the data file's (or the
// first index's) when the dialog file writes it.
struct DialogComparison {
  bool Compared = false;   // the dialog file writes a header: the numbers are key Key's
  bool Outgrown = false;   // the database holds what the dialog file cannot have known
  int Key = 0;             // 0 the data file, 1 and up an index
  int32_t AllocCount = 0;          // on disk
  int32_t MaxImageAllocCount = 0;  // the highest of the dialog file's images
  int32_t FreeCount = 0;           // on disk
  int32_t MinImageFreeCount = 0;   // the lowest of the images
  int64_t Records = -1;            // whole records in the data file, record 0 included
  int64_t RecordsAllowed = -1;     // MaxImageAllocCount + 1; -1 for an index
};

// --- Start and end of use ---

// Always false: this engine knows no network. Leaves the status alone.
bool NetworkPresent();

// The engine's start-up step, once when the program starts and before any
// other engine call: empties the engine's globals and installs the exit
// handler that closes every Fileblock still open when the program ends,
// normally or early; the handler installed before it runs after it. A
// second call installs nothing more.
// Status: EngineOk true, EngineError 0.
void EngineStartup();

// Makes the engine ready: forgets the list of open Fileblocks and the page
// pool's count. `networked` is not used. Cannot fail.
// REQUIRES: no Fileblock is open and no page pool exists (what there is
// would be forgotten, not closed or freed).
void EngineInit(bool networked);

// Ends the engine's use. Only resets the status: closes and frees nothing.
void EngineExit();

// Builds the pool of index page buffers that every open Fileblock shares,
// from the free memory of the program's heap less `reserve` bytes, which
// stay free. Returns the number of buffers obtained.
// On success: at least 8 buffers (MaxHeight); EngineOk true, EngineError 0.
// On failure: memory for fewer than 8: every buffer is freed again, no pool
// exists, EngineError 10000 (kErrPagestackSmall); the result is the count
// reached, 0 to 7.
// REQUIRES: EngineInit has run and no pool exists.
int16_t AllocPagestack(int32_t reserve);

// Frees every buffer of the pool without writing any. Cannot fail; without
// a pool it does nothing.
// REQUIRES: every Fileblock is closed.
void ReleasePagestack();

// --- Open and close ---

// Opens the Fileblock `name` for reading and writing. The name's first 512
// characters are taken and blanks dropped from its file-name part;
// "DATA;INDEX" names the data file DATA.DAT apart from the index file
// INDEX.IX, the dialog file being DATA.DIA. A dialog file left behind by an
// earlier run is replayed into the data and index files, then deleted; a
// missing one is no error.
//
// Another program. Only when a dialog file waits does the open look for
// another program holding any of the files (FileblockHeldByOthers), and
// again right before each of its writes: the replay's pages, links and
// headers, the dialog file's cut and its deletion. When one does, or a
// header is no longer what this run read or wrote, or the dialog file's
// size is no longer what its walk read, the Fileblock is that program's
// to change: the replay stops where it stands, the dialog file is neither
// emptied nor deleted, and nothing more of the Fileblock is written until
// its close; the open succeeds, its records read as they are on disk, and
// FileblockLeftToOthers tells why (InUse, HeaderChanged, Stopped). A
// dialog file the database has outgrown (DialogComparison) is left the
// same way, unreplayed (Outgrown). Where nothing can be proven either way
// (FileHolders::Unknown) the open goes on as if nobody held the files:
// nothing was seen; FileblockLookUnproven tells.
// On success: `var` points to the open Fileblock, no dialog file is left on
// disk (but one left to another program); EngineOk true, EngineError 0.
// On failure: EngineOk false and EngineError one of
//   10011 kErrAlreadyOpen        `var` already points to an open Fileblock,
//                                which stays open and unchanged;
//   9903  kErrFileNotFound       no data file (or no such directory);
//   9901  kErrTooManyFiles       no file handle left for the data file;
//   10140 kErrInternal           DOS refused a file call in another way, or
//                                a text-file I/O error was pending;
//   10070 kErrRead               the data file is shorter than its 26-byte
//                                header, or the index file ends inside the
//                                header of one of its indexes;
//   9904  kErrInvalidDescriptor  DOS refused a read of a header;
//   10060 kErrTooManyKeys        the data header counts more than 100 keys,
//                                or a negative number;
//   10010 kErrIndexCorrupt       the data header counts keys and the index
//                                file is missing or does not open, or the
//                                data header's IndexSuspect byte is set (an
//                                earlier close could not write the index
//                                back: every open fails from then on);
//   10120 kErrKeyLenPageSize     an index's page record length is not
//                                6 + 62 x (KeyLen + 9) with KeyLen 1 to 30;
//   10030 kErrDescriptorMemory,
//   10100 kErrFileblockMemory    memory ran out;
//   10180 kErrRepair             the dialog file could not be replayed; it
//                                stays on disk for the next open;
//   or the code of the file operation when the dialog file does not open
//   for another reason than its absence, or cannot be emptied, closed or
//   deleted after the replay. Up to the dialog file's stage a failure leaves `var`
//   as it was and nothing open; from there on the Fileblock is closed again,
//   writing nothing more, and `var` is null.
// REQUIRES: EngineInit has run; a page pool exists, or else a dialog file
// holding index pages cannot be replayed (10180).
// A dialog file that holds a record the replay refuses is refused whole,
// before anything of it is applied: the data, index and dialog files stay
// as they were, so that every later open refuses it the same way.
void OpenFileblock(Fileblock*& var, const std::string& name);

// OpenFileblock for a caller that can only use data records of `minRecLen`
// to `maxRecLen` bytes. A data file whose header gives another record length
// is refused as soon as the headers are read, before the dialog file is
// looked at: no dialog file replayed or deleted, no header written, every
// file left as it was, and `var` as it was.
// On success: as OpenFileblock.
// On failure: 10020 kErrRecLen for a refused record length; otherwise the
// codes of OpenFileblock.
// REQUIRES: as OpenFileblock.
void OpenFileblockWithin(Fileblock*& var, const std::string& name, int32_t minRecLen,
                         int32_t maxRecLen);

// Closes the Fileblock `var` points to and frees it. A Fileblock opened by
// OpenFileblock has its page buffers written back, its changed index headers
// written and the data file's header written as below, with IndexSuspect 0
// when everything was written back and 1 when not. One opened in save mode has
// its buffers dropped unwritten and keeps its dialog file on disk.
// On success: `var` is null; EngineOk true, EngineError 0.
// On failure: EngineOk false and EngineError one of
//   10080 kErrNotOpen    `var` points to no open Fileblock (null included):
//                        nothing is touched and `var` keeps its value;
//   10160 kErrNotClosed  a step failed: every later step still ran, the
//                        files are closed as far as they would close, the
//                        memory is freed and `var` is null.
// The data file's header is written only when the file does not hold
// already what the close would write, and then only while it still holds
// what this run last read or wrote there and no other program holds the
// file: a header that another program changed is left as it is (a close
// that changed nothing writes nothing). Neither counts as a failure.
void CloseFileblock(Fileblock*& var);
// CloseFileblock, telling in *left what it, or the open before it, left
// unwritten because of another program.
void CloseFileblock(Fileblock*& var, LeftToOthers* left);

// What the open left unwritten because of another program: No, InUse,
// HeaderChanged, Stopped or Outgrown. Leaves the status alone.
// REQUIRES: `fb` is open.
LeftToOthers FileblockLeftToOthers(const Fileblock& fb);

// Whether a look the open made before a write proved nothing either way
// (FileHolders::Unknown): this account cannot tell whether another program
// holds the files. Leaves the status alone.
// REQUIRES: `fb` is open.
bool FileblockLookUnproven(const Fileblock& fb);

// The first of fb's open files (data, index, dialog) that another program
// holds: an open of it elsewhere on the host, a region or share lock on it,
// a whole-file lock (FileHolders::Others for it). None when no open file is
// held so, or when the platform can prove nothing (Unknown): the open and
// the close then go on as they would. Changes no file; leaves the status
// alone. The run and the check decide by this one look, which is made only
// where a write is due.
FileRole FileblockHeldByOthers(const Fileblock& fb);

// --- Records ---

// The data record length: bytes 12 to 15 of the data file's header, as the
// open read them. Not checked by the engine: it can be 0 or negative. Leaves
// the status alone.
// REQUIRES: `fb` is open.
int32_t FileblockRecLen(const Fileblock& fb);

// Reads data record `recNr` whole into `buffer`: FileblockRecLen(fb) bytes
// from byte recNr x RecLen of the data file. Record 0 begins with the data
// file's header. Neither the number's range nor whether the record is in use
// is checked.
// On success: the record is in the buffer; EngineOk true, EngineError 0.
// On failure: EngineOk false and EngineError one of
//   10070 kErrRead               the record ends beyond the end of the file
//                                (what could be read is in the buffer), or
//                                it lies outside the signed 32-bit range of
//                                positions, or RecLen is negative;
//   9904  kErrInvalidDescriptor,
//   10140 kErrInternal           DOS refused the seek or the read; 10140
//                                also for a pending text-file I/O error.
// REQUIRES: `fb` is open; `buffer` holds FileblockRecLen(fb) bytes.
void ReadRecord(Fileblock& fb, int32_t recNr, void* buffer);

// Reads up to `count` consecutive data records, from record `first` on,
// into `buffer`, in positioned reads of as many whole records as one piece
// of the file layer holds (65520 bytes). Returns how many records stand
// whole at the buffer's start. The outcome is that of ReadRecord for each
// record in turn, stopping at the first that fails; a read that DOS refuses
// is done again record by record over its piece, so every record before the
// first one that cannot be read by itself is still delivered. Nothing is
// kept between calls: each reads the file as it is at that moment.
// On success: all `count` records; EngineOk true, EngineError 0 (also for a
// `count` of 0 or less, which reads nothing and returns 0).
// On failure: fewer; EngineOk false and EngineError the code ReadRecord
// gives for the first record missing (10070 kErrRead for one that ends
// beyond the end of the file or outside the signed 32-bit range).
// REQUIRES: `fb` is open; `buffer` holds count x FileblockRecLen(fb) bytes.
int32_t ReadRecords(Fileblock& fb, int32_t first, int32_t count, void* buffer);

// Resets the sequential position of index `keyNr` (1 to the number of
// keys). On failure: 10171 kErrInvalidKey for a number outside that range
// (any number when the Fileblock has no index); nothing changes.
// REQUIRES: `fb` is open.
void ResetKeyPosition(Fileblock& fb, int16_t keyNr);

// Takes note of a hint on how `fb` will be used; only resets the status.
// REQUIRES: `fb` is open.
void AdviseFileblock(Fileblock& fb, int16_t advice);

// --- Read-only inspection ---
//
// What a Fileblock's files hold and what the normal-mode open would report,
// found without replaying, writing, creating or deleting anything. Every
// file is opened for reading only and closed again.

struct DialogInspection {
  bool Found = false;           // a dialog file exists
  int64_t Size = 0;             // its length in bytes
  bool Read = false;            // its records were walked (the core open's checks passed)
  int32_t CompleteRecords = 0;  // page and header records read whole, before the end record,
                                // the end of the file or a record the replay refuses
  bool EndRecord = false;       // the records end with a dialog end record
  bool CutShort = false;        // the file ends inside a record
  bool Refused = false;         // the replay would refuse a record (10180)
  DialogComparison Comparison;  // the counts compared; Outgrown: the open leaves it
};

struct FileblockInspection {
  // The DOS names the open uses, and the host paths they map to ("" when a
  // directory on the way is missing).
  std::string DataName, IndexName, DialogName;
  std::string DataHostPath, IndexHostPath, DialogHostPath;
  // What each name stood for when it was looked up, whole: the paths, the
  // Found flags and the sizes here are taken from these.
  DosNameInfo DataInfo, IndexInfo, DialogInfo;
  bool DataFound = false;
  bool IndexFound = false;
  int64_t DataSize = 0;
  int64_t IndexSize = 0;
  // The data-file header, read on its own so that it is known also when the
  // open would refuse it.
  bool HeaderRead = false;
  int32_t RecLen = 0;
  int8_t NumKeys = 0;
  uint8_t IndexSuspect = 0;
  // Bytes 16 to 19 as a signed 32-bit number; the open takes byte 16 alone
  // (NumKeys), and a normal-mode close writes NumKeys back over all four.
  int32_t KeyCountWord = 0;
  // Whole records in the data file, record 0 (the header) included; 0 when
  // the record length is not positive.
  int64_t RecordCount = 0;
  DialogInspection Dialog;
  // The first file that another program holds (FileblockHeldByOthers), with
  // the dialog file open when there is one: the open would then change
  // nothing, and would not replay the dialog file, refused or not.
  FileRole HeldByOthers = FileRole::None;
  // No file is held so, but a look proved nothing either way: this account
  // cannot tell whether another program holds the files.
  bool HoldersUnproven = false;
  // The code OpenFileblock would end with; 0 when it would open.
  int16_t OpenError = 0;
  // The file that makes the open fail because the account may not open it
  // for reading and writing (None when no such file does), with the DOS
  // code of that refusal (5 for a read-only file).
  FileRole WriteRefused = FileRole::None;
  int WriteRefusedDos = 0;
  // A dialog file the open would replay but could not delete afterwards:
  // the account may not write its directory (DialogDir, the DOS name of the
  // directory ending in a separator). OpenError then holds the delete's
  // code; every open replays it again and fails.
  bool DialogStays = false;
  std::string DialogDir;
};

// Inspects Fileblock `name` (its name taken as the open takes it)
// for OpenFileblockWithin(name, minRecLen, maxRecLen); INT32_MIN and
// INT32_MAX stand for OpenFileblock.
// When the open would succeed, `var` (null on entry) points afterwards to a
// Fileblock record in the open-Fileblock list whose data and index files are
// open for reading only; its descriptors hold the header images a replay
// would apply. ReadRecord on it reads the records as they are on disk (a
// replay changes no more of them than the freed-record links in bytes 0 to
// 3). Otherwise `var` stays null. The engine status is left reset.
void InspectFileblock(const std::string& name, int32_t minRecLen, int32_t maxRecLen,
                      FileblockInspection* out, Fileblock*& var);

// Closes a Fileblock from InspectFileblock: takes it out of the
// open-Fileblock list, closes its files and frees it. Writes nothing; `var`
// ends null.
void CloseInspectedFileblock(Fileblock*& var);

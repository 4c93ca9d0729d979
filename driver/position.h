// The position of a run with --new: lostline.pos beside lostline.cfg says
// where in the activity log the next such run starts reading, and how to
// know the log again. A small text file, written whole each time and put in
// place of the last one for good, the one before kept as lostline.pos.old.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/config.h"

constexpr const char* kPositionFileName = "lostline.pos";
constexpr const char* kPositionCopyName = "lostline.pos.old";
constexpr const char* kPositionNewName = "lostline.pos.new";

// A file's identity is the hash of its first KiB (all of it when shorter).
constexpr int32_t kHeadBytes = 1024;
// The anchor is at most this long.
constexpr int32_t kAnchorBytes = 65536;

// One file the run follows.
struct FollowedFile {
  int32_t HeadLength = 0;  // bytes the hash covers
  uint64_t HeadHash = 0;
  // Those bytes themselves: an older copy shorter than a KiB is known by
  // its start too.
  std::string Head;
  // The host's identity of the file (device and inode, or volume serial and
  // file ID): a hint for finding a renamed log only, since a new log often
  // gets a deleted one's inode and device numbers can change at a reboot.
  uint64_t Volume = 0;
  uint64_t FileId = 0;
  int64_t Offset = 0;  // where the next run starts reading: a line start
  // The bytes from the last start line before Offset up to it, at most
  // kAnchorBytes: what the run looks for when the log has changed.
  std::string Anchor;
};

// A notice a run with --new is about to write: the file, its host identity
// (0 0 for one the run creates) and where the run starts writing it (where
// the trailer pair starts when the pair is moved; 0 when started afresh).
struct RangeNotice {
  std::string DosName;
  uint64_t Volume = 0;
  uint64_t FileId = 0;
  int32_t Offset = 0;
};

// Synced into the position before a run's first notice write, gone with
// the position it commits: the log range being taken (the file read first,
// from where; the log from where, up to where) and its notices. A run that
// finds one cuts each notice back to its offset and takes the range again.
struct RangeRecord {
  std::string Before;
  int64_t BeforeAt = 0;
  int64_t LogAt = 0;
  int64_t End = 0;
  std::vector<RangeNotice> Notices;
};

struct Position {
  // Configuration lines 3 and 4 as the file held them: a position copied
  // along with a board to another is not taken for that board's own.
  std::string UserFileDir;
  std::string ActivityLogName;
  bool MovedByPlainRun = false;  // last moved by a run without --new
  FollowedFile Log;
  bool HasRange = false;
  RangeRecord Range;
};

enum class PositionFrom {
  File,      // lostline.pos
  Copy,      // lostline.pos was damaged; lostline.pos.old
  None,      // neither is there: no --new run has finished on this board
  Unusable,  // damaged, or another board's, and so is the copy
};

struct PositionFound {
  PositionFrom From = PositionFrom::None;
  Position Pos;
};

// The FNV-1a hash of a file's first bytes.
uint64_t HeadHash(const std::string& bytes);

// The file's text, and the text read back; false when it is damaged.
std::string PositionText(const Position& pos);
bool ParsePosition(const std::string& text, Position* pos);

// Reads lostline.pos, or its copy when it is damaged or not this board's.
PositionFound ReadPosition(const RunConfig& config);
// Writes the position crash-safe: a new file, synced, put in place of the
// old one, which is kept as the copy. False when it could not be written:
// the position stays where it was.
bool WritePosition(const Position& pos);

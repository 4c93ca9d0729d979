// Bringing a Fileblock's files to disk: the commits of its data, index and
// dialog files, and the two steps of the recovery's end that finish in one.
// None resets the status first; a failure leaves the code of the file
// operation that failed: 9904, 10075 or 10140, or those of the close and
// reopen that a commit falls back on when no handle is left to duplicate.
#pragma once

#include "engine/fileblock.h"

// FileCommit of the dialog file; when that succeeded and `toEnd` is set,
// the position moves to the file's end. A failed commit skips the move. On
// success the caller's status comes back as it was.
// REQUIRES: fb.DialogFile is open.
void CommitDialogFile(Fileblock& fb, bool toEnd);
// FileCommit of the data file.
void CommitDataFile(Fileblock& fb);
// FileCommit of the index file. REQUIRES: the Fileblock has keys.
void CommitIndexFile(Fileblock& fb);
// Writes the data file's header (IndexSuspect 0) when it has changed or the
// Fileblock is not in save mode, clearing HeaderDirty first, then commits
// the data file. Stops at the first failure. The write is made only when
// the file does not hold those bytes already, and leaves another program's
// header alone (WriteHeaderUnlessOthers): fb.LeaveAlone tells, the commit
// is not made then.
void FlushDataFile(Fileblock& fb);
// Cuts (or lengthens) the dialog file to its one filler byte and commits it,
// leaving the position at 1. Stops at the first failure.
void EmptyDialogFile(Fileblock& fb);

// Another program beside the engine: the look for one that holds a
// Fileblock's files, made only when a write is due and right before it, and
// the header write that leaves alone what such a program wrote.
// FileblockHeldByOthers, FileblockLeftToOthers and FileblockLookUnproven
// are in the face.
#pragma once
#include <cstdint>

#include "engine/fileblock.h"

// What one look at every open file of a Fileblock found: the first file
// another program holds (None when none), and whether a look the host made
// proved nothing either way (Unknown; not a look DOS refused).
struct HoldersLook {
  FileRole Held = FileRole::None;
  bool Unproven = false;
};

// Looks at each of fb's open files (FileHoldersOf), changing nothing but
// beginning a write on each file open for writing that is found free.
// Leaves the status alone.
HoldersLook LookAtHolders(const Fileblock& fb);

// The look right before a write to fb's files. When another program holds
// one of them, fb is left to it (LeaveAlone, Left := `left`), the writes
// the look began are ended, and false comes back. Otherwise true: the
// caller writes at once and then calls EndFileblockWrite. A look that
// proves nothing counts as free (see others.cc) and is noted in
// fb.LookUnproven. Leaves the status alone.
bool ClearToWrite(Fileblock& fb, LeftToOthers left);
// Ends the writes the last look began on fb's open files.
void EndFileblockWrite(const Fileblock& fb);

// When another program holds one of fb's open files, marks fb as left to it
// (LeaveAlone, InUse) and says true; the look's writes are ended either way.
// Leaves the status alone.
bool LeaveToOthersIfHeld(Fileblock& fb);

// How a header write that leaves another program's work alone went.
enum class HeaderWrite : uint8_t {
  Written,   // written (or tried: the status tells)
  NotOwed,   // the file holds those bytes already: nothing written
  Left,      // left to another program: fb.Left tells why, fb.LeaveAlone set
};

// Writes header keyNr (0: the data file, with IndexSuspect `indexSuspect`)
// from fb's descriptor, unless the file holds those bytes already. Left
// with HeaderChanged when the header on disk is no longer what this run
// last read or wrote there, and with `held` when another program holds one
// of the files; both are looked for again right before the write, so that
// the write's own seek is the one call between them. A header that cannot
// be read back proves nothing: it is written as it always was. Resets the
// status first; fails only as WriteHeader does.
HeaderWrite WriteHeaderUnlessOthers(Fileblock& fb, int keyNr, uint8_t indexSuspect, LeftToOthers held);

// The close's write of the data file's header (WriteHeaderUnlessOthers,
// left with InUse).
void WriteDataHeaderUnlessOthers(Fileblock& fb, uint8_t indexSuspect);

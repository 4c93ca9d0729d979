// The open-Fileblock list: the Fileblocks that count as open, in the order
// they were opened.
#pragma once

#include "engine/fileblock.h"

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

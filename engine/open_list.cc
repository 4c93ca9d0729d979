/*
 * Tracks the open Fileblocks in a singly linked list of heap nodes. A node refers to its Fileblock
 * without owning it: removal frees the node alone, and lookup compares pointers without reading
 * the Fileblock.
 */
#include "engine/open_list.h"

#include "engine/fileblock.h"
#include "engine/memory.h"
#include "engine/status.h"
#include "platform/heap.h"

OpenFileblockNode* OpenFileblockList = nullptr;

bool IsOpenFileblock(const Fileblock* fb) {
  for (const OpenFileblockNode* n = OpenFileblockList; n; n = n->Next) {
    if (n->Block == fb) return true;
  }
  return false;
}

void AddOpenFileblock(Fileblock* fb) {
  ResetEngineStatus();
  OpenFileblockNode* node = nullptr;
  if (EnoughMemory(static_cast<int32_t>(sizeof(OpenFileblockNode)))) {
    node = HeapNew<OpenFileblockNode>();
  }
  if (!node) {
    EngineFail(kErrFileblockMemory);
    return;
  }
  node->Block = fb;
  // Appended, so that the exit handler closes in the order of opening.
  OpenFileblockNode** at = &OpenFileblockList;
  while (*at) at = &(*at)->Next;
  *at = node;
}

void RemoveOpenFileblock(Fileblock* fb) {
  ResetEngineStatus();
  // `at` is the address of the link that leads to the node, so unlinking the head needs no case of
  // its own.
  for (OpenFileblockNode** at = &OpenFileblockList; *at; at = &(*at)->Next) {
    if ((*at)->Block == fb) {
      OpenFileblockNode* gone = *at;
      *at = gone->Next;
      HeapDelete(gone);
      return;
    }
  }
}

#include "engine/lifecycle.h"

#include <cstdint>

#include "engine/fileblock.h"
#include "engine/open_close.h"
#include "engine/open_list.h"
#include "engine/pagestack.h"
#include "engine/requires.h"
#include "engine/status.h"
#include "platform/exit_chain.h"

namespace {

// The handler installed before ours; the chain goes on with it.
ExitHandler gSavedExitHandler = nullptr;

}  // namespace

bool NetworkPresent() { return false; }

void EngineInit(bool) {
  ENGINE_REQUIRES(OpenFileblockList == nullptr && PagestackHead == nullptr);
  ResetEngineGlobals();
#ifdef LOSTLINE_CHECK_REQUIRES
  RequiresEngineInitRan = true;
#endif
}

void EngineExit() { ResetEngineStatus(); }

void ResetEngineGlobals() {
  // Free the nodes rather than drop them, so that the heap's free total
  // stays true.
  while (OpenFileblockList != nullptr) {
    OpenFileblockNode* head = OpenFileblockList;
    RemoveOpenFileblock(head->Block);
    if (OpenFileblockList == head) {
      OpenFileblockList = nullptr;
      break;
    }
  }
  ResetEngineStatus();
  PagestackCount = 0;
}

void CloseAllFileblocks() {
  int16_t firstError = 0;
  OpenFileblockNode* node = OpenFileblockList;
  while (node != nullptr) {
    // The close frees this node: take what is needed from it first.
    OpenFileblockNode* next = node->Next;
    Fileblock* block = node->Block;
    CloseFileblock(block);
    if (firstError == 0) firstError = EngineError;
    node = next;
  }
  if (firstError != 0) EngineFail(firstError);
}

void EngineExitHandler() {
  SetExitHandler(gSavedExitHandler);
  CloseAllFileblocks();
}

void EngineStartup() {
  ResetEngineGlobals();
  // Installing twice would make the handler its own successor and the
  // chain would never end.
  if (GetExitHandler() != EngineExitHandler) gSavedExitHandler = GetExitHandler();
  SetExitHandler(EngineExitHandler);
}

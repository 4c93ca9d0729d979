/*
 * Compares the heap's free total with the request; equality is enough.
 */
#include "engine/memory.h"

#include "platform/heap.h"

bool EnoughMemory(int32_t bytes) { return HeapFreeTotal() >= bytes; }

// The free-memory test the engine makes before each allocation.
#pragma once
#include <cstdint>

// Whether the total free memory of the heap, all free blocks together, is at
// least `bytes`. An allocation can still fail after a true answer; callers
// handle that as a false one. Leaves the status alone.
bool EnoughMemory(int32_t bytes);

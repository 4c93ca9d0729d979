#include "engine/requires.h"

#ifdef LOSTLINE_CHECK_REQUIRES

#include <cstdio>
#include <cstdlib>

bool RequiresEngineInitRan = false;

void RequiresBroken(const char* function, const char* requirement) {
  // A fault of the caller, not of the files: no status can report it.
  std::fprintf(stderr, "%s called against its REQUIRES: %s\n", function, requirement);
  std::fflush(stderr);
  std::abort();
}

#endif

// The REQUIRES lines of engine.h as checks. The debug and sanitizer builds
// define LOSTLINE_CHECK_REQUIRES, and a call that breaks its requirement
// stops the program there, naming both; elsewhere the checks and what they
// keep track of compile away, so that the release program holds none of it.
#pragma once

#ifdef LOSTLINE_CHECK_REQUIRES

// Set by EngineInit: the requirement "EngineInit has run".
extern bool RequiresEngineInitRan;

// Writes "<function> called against its REQUIRES: <requirement>" to the
// standard error and aborts.
[[noreturn]] void RequiresBroken(const char* function, const char* requirement);

#define ENGINE_REQUIRES(condition) \
  ((condition) ? static_cast<void>(0) : RequiresBroken(__func__, #condition))

#else

#define ENGINE_REQUIRES(condition) static_cast<void>(0)

#endif

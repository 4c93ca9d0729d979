// Maps DOS-style names onto host paths.
#pragma once
#include <string>

// Turns a DOS name into a host path. "\" and "/" both separate directories;
// a leading separator is the root. Each component that exists is taken with
// its exact spelling first, otherwise matched case-blind; a component that
// does not exist keeps the spelling given (so new files are created as named).
// Returns kDosOk, or kDosPathNotFound for an empty name, a drive prefix
// ("C:") or a directory component that is missing or not a directory.
int MapDosPath(const std::string& dosName, std::string* hostPath);

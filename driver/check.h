// lostline --check: what a run would do, found without writing anything.
#pragma once

// The check's first line after its heading while a run holds the board.
constexpr const char* kCheckRunBusy =
    "A run is busy with this board now: what follows may show its work half-done.";

// Prints the report on standard output. Every file is opened for reading
// only; nothing is replayed, created, changed or deleted. Returns kExitOk
// when a run would go through and write every notice, kExitWouldStop when it
// would stop at start-up or at the database open, or lose a notice, or when
// the report cannot be written.
// With `newOnly` (--new), also where a run with --new would start reading,
// and the dropped carriers from there.
int RunCheck(bool newOnly = false);

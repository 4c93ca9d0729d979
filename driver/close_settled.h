// A driver's text file let go in one call: closed, and its pending I/O
// result settled, so that nothing of it stays pending for the next call
// that reads the result (the engine's first DOS call among them).
#pragma once
#include "platform/text_file.h"

// Closes `f` when it is open and settles the I/O result either way (so an
// open that failed is settled by it too); true when everything written
// reached the file.
bool CloseSettled(TextFile& f);

// A host call that failed for want of memory (ENOMEM, a library's own
// allocation) is the same stop as a failed operator new: taken for a missing
// file or directory instead, it would let a run go on wrongly.
#pragma once

// Runs the installed new-handler, as a failed operator new does; throws
// std::bad_alloc where none is installed or it returns.
[[noreturn]] void OutOfMemory();

#pragma once

// Memory that runs out inside the window's toolkit (its drawing, layout or
// events) leaves the toolkit's state broken: its code is built without
// cleanups for exceptions. A window that goes on from there hangs or draws
// garbage, so the program ends at once instead, with one line in the journal
// and this exit code.
namespace kalivor::diagnostics {

inline constexpr int kOutOfMemoryExitCode = 3;

// The journal's line, as written to standard error.
inline constexpr char kOutOfMemoryEndLine[] =
    "kalivor: out of memory in the window's toolkit: the program ends (exit code 3)\n";

// Writes the line and ends the process, without allocating and without
// running anything of the broken state (no destructors, no handlers).
[[noreturn]] void endForLackOfMemory() noexcept;

// From now on, an exception that ends the program through std::terminate
// ends it as endForLackOfMemory() when it is a std::bad_alloc.
void endForLackOfMemoryOnTerminate() noexcept;

} // namespace kalivor::diagnostics

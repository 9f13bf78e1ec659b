/*
 * Ends the process with a fixed line and exit code when a std::bad_alloc reaches std::terminate;
 * other terminations go on to the handler that was installed before.
 */
#include "diagnostics/out_of_memory_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>

namespace kalivor::diagnostics {
namespace {

std::terminate_handler g_previousTerminate = nullptr;

bool endsForLackOfMemory() noexcept {
    const std::exception_ptr current = std::current_exception();
    if (!current) {
        return false;
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void terminateHandler() {
    if (endsForLackOfMemory()) {
        endForLackOfMemory();
    }
    if (g_previousTerminate != nullptr) {
        g_previousTerminate();
    }
    std::abort();
}

} // namespace

void endForLackOfMemory() noexcept {
    const char* line = kOutOfMemoryEndLine;
    std::size_t left = sizeof kOutOfMemoryEndLine - 1;
    // A short write moves line and left on so that the rest follows; an interrupted one is
    // repeated, and another failure gives up the line but not the exit.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, line, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        line += written;
        left -= static_cast<std::size_t>(written);
    }
    std::_Exit(kOutOfMemoryExitCode);
}

void endForLackOfMemoryOnTerminate() noexcept {
    std::terminate_handler previous = std::set_terminate(&terminateHandler);
    // A second call gets terminateHandler itself back; storing that would make it call itself
    // without end.
    if (previous != &terminateHandler) {
        g_previousTerminate = previous;
    }
}

} // namespace kalivor::diagnostics

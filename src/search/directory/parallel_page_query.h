#pragma once

#include "results/row_loader.h"
#include "search/directory/page_query.h"
#include "search/directory/run_progress.h"

#include <optional>
#include <stop_token>
#include <string>

// The page query split over consecutive rowid ranges of the directory table,
// each range scanned on a connection and thread of its own, all reading one
// version of the file. The page is the same as the single statement's: the
// matches at positions 1000 * lm to 1000 * lm + 999 in rowid order.
namespace kalivor::search {

// Beyond this, the disk and the engine's shared structures take the gain.
inline constexpr unsigned kMaxParallelParts = 16;

// The parts of a search on this machine: the cores the process may use, at
// most kMaxParallelParts, at least 1.
unsigned parallelPartCount() noexcept;

// The engine's work, in its progress checks of some thousand instructions
// each, that the single statement may do before the search is split: about a
// millisecond, so that a page it finds at once (page 0 of common criteria)
// costs no more than it does.
inline constexpr int kSingleStatementBudget = 64;

struct SplitOptions {
    unsigned parts = parallelPartCount();
    int singleStatementBudget = kSingleStatementBudget; // 0: split at once
};

struct ParallelPage {
    results::LoadedPage page;
    // False when the page came from the single statement: within its
    // budget, where the split does not apply, or after a part failed or
    // could not get its lock.
    bool fromParts = true;
};

// The page for `parameters`, each row passed to `onAddRow` as the single
// statement's loading does, and every failure reported as it reports it.
// All is read in one read transaction. The single statement runs first, up
// to its budget; the search is then split where it applies: an ordinary
// rowid table large enough to gain, which the engine scans plainly in rowid
// order, in a file not in WAL mode. Elsewhere, or when a part fails, the
// single statement runs on. A stop request interrupts every part: the run
// then throws the engine's "interrupted" error. Returns nullopt, having read
// nothing, for fewer than 2 parts or a file that does not open; the caller
// then runs the single statement, which reports the failure.
std::optional<ParallelPage> fetchPageInParallel(const std::string& databaseName,
                                                const PageParameters& parameters,
                                                std::stop_token stop,
                                                const results::AddRowHandler& onAddRow,
                                                RunProgress& progress,
                                                const SplitOptions& options = {});

} // namespace kalivor::search

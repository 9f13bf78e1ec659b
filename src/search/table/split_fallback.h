#pragma once

// Why a search's page did not come from its split: each run has one reason,
// told to the caller and, for a doubt, to the log.
namespace kalivor::search {

enum class Fallback {
    None,   // the split's page
    Budget, // the single statement's page or failure came within its budget
    // The split is never tried: one counting thread, or the plan refuses it
    // (the designed refusals are a view or other table that is not an
    // ordinary rowid one, WAL mode and a small file).
    OneThread,
    NotARowidTable,
    WalMode,
    SmallFile,
    FewRowids, // fewer rowids from the first to the last than ranges
    Plan,      // the engine's plan is not the rowid order, or planning failed
    // Doubts and failures once planned.
    VersionNotProven, // the snapshot lost its read transaction, or a part its proof
    ThreadRefused,
    PartFailed, // the engine failed on a part connection
    Disorder,   // a walk met rowids that fall or leave their range
    WalkUnseen, // a walk did not see its range's first row
    Join,       // the walks do not join into one scan of the whole table
    RowsDiffer, // a row read back is not the one counted
    ReadBackFailed,
};

inline constexpr int kFallbackCount = static_cast<int>(Fallback::ReadBackFailed) + 1;

// A short phrase for the log and the benchmark.
constexpr const char* describe(Fallback fallback) {
    switch (fallback) {
    case Fallback::None:
        return "none";
    case Fallback::Budget:
        return "page within the budget";
    case Fallback::OneThread:
        return "one thread";
    case Fallback::NotARowidTable:
        return "not an ordinary rowid table";
    case Fallback::WalMode:
        return "WAL mode";
    case Fallback::SmallFile:
        return "small file";
    case Fallback::FewRowids:
        return "few rowids";
    case Fallback::Plan:
        return "plan";
    case Fallback::VersionNotProven:
        return "version not proven";
    case Fallback::ThreadRefused:
        return "thread refused";
    case Fallback::PartFailed:
        return "part failed";
    case Fallback::Disorder:
        return "disorder";
    case Fallback::WalkUnseen:
        return "walk did not see its first row";
    case Fallback::Join:
        return "walks do not join";
    case Fallback::RowsDiffer:
        return "rows differ";
    case Fallback::ReadBackFailed:
        return "read-back failed";
    }
    return "?";
}

} // namespace kalivor::search

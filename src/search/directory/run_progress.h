#pragma once

namespace kalivor::search {

// How far a run over the directory has got, told by the run's own threads
// (any of them, never the interface thread). A run that cannot tell (the
// single statement) says nothing; one that can tells shares that only rise.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    // The share of the directory counted so far, from 0 to 1.
    virtual void counted(double share) noexcept = 0;
};

// For runs whose progress nobody watches.
class NoProgress final : public RunProgress {
public:
    void counted(double) noexcept override {}
};

} // namespace kalivor::search

#pragma once

#include "search/index/file_stamp.h"
#include "search/index/index_manifest.h"
#include "search/thread/small_stack_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The proof that a shard file holds what its manifest says: the digest of
// its bytes and the rows of its tables, taken in the background at idle
// priority the first time a window uses the file, and again whenever the
// file's own stamp changes. Until then the scan answers.
namespace kalivor::search::index {

// A shard file as a search met it.
struct ShardToVerify {
    fs::path file;
    FileStamp stamp;        // the file's own, the change counter 0
    ManifestShard expected; // what the manifest says of it
    fs::path folder;        // its index, removed should the file differ
    std::string manifest;   // the manifest's text as the search read it
};

enum class Verification { Pending, Verified, Failed };

// Removes the index in `folder` when no build holds its cache and its
// manifest is still the one that was judged (`manifestSeen`, nullopt for
// none), with one line for the journal naming `reason`. Never throws.
void discardIndex(const fs::path& folder, const std::optional<std::string>& manifestSeen,
                  const std::string& reason) noexcept;

// What one window has verified. Lives as long as the window; its
// destructor stops the verification going and joins its thread, which
// takes milliseconds (one read of at most a MiB, or a thousand steps of the
// engine).
//
// Thread contract: check() and waitUntilIdle() may be called from any
// thread; verification runs on a thread of its own, started on first need.
class ShardVerifier {
public:
    ShardVerifier() = default;
    ShardVerifier(const ShardVerifier&) = delete;
    ShardVerifier& operator=(const ShardVerifier&) = delete;
    ~ShardVerifier();

    // What is known of `shard` in this version of its file. A version
    // never seen is queued and Pending; a file that failed is discarded
    // again. Never throws: without memory for it, Pending.
    Verification check(const ShardToVerify& shard) noexcept;

    // Returns once nothing is queued or being verified.
    void waitUntilIdle();

private:
    struct Known {
        FileStamp stamp;
        ManifestShard expected;
        Verification state = Verification::Pending;
        std::string reason; // why it failed
    };

    void run() noexcept;
    // Nullopt when the file changed under the verification, or it was
    // stopped: nothing is then known of this version.
    std::optional<Verification> verify(const ShardToVerify& shard, std::string& reason) noexcept;
    void record(const ShardToVerify& shard, std::optional<Verification> outcome,
                std::string reason);

    std::mutex m_mutex;
    std::condition_variable m_wake; // a job queued, or the end
    std::condition_variable m_idle; // the queue ran dry
    std::deque<ShardToVerify> m_queue;
    std::map<fs::path, Known> m_known;
    bool m_working = false;
    std::atomic<bool> m_stop{false};
    SmallStackThread m_thread; // last: joined before the rest goes
};

} // namespace kalivor::search::index

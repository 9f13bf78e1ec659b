// The split search against the single statement on a fuzzed database image:
// the image is written to a file (the split's parts open it by its name),
// then searched with the split forced (three threads, two ranges each, no
// budget for the single statement, no smallest size) and with the single
// statement alone. The page, its row count and its message must be the same
// byte for byte; any difference aborts.
#include "errors/errors.h"
#include "fuzz_checks.h"
#include "search/directory/parallel_page_query.h"
#include "search/page/page_fetch.h"
#include "search/table/directory_snapshot.h"
#include "search/table/patterns.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace kalivor;
using namespace kalivor::search;
namespace fs = std::filesystem;

namespace {

// A fuzzed view may run without end or build huge values: a run is stopped
// after this long, and the engine's memory is bounded.
constexpr auto kRunBound = std::chrono::milliseconds(300);
constexpr sqlite3_int64 kEngineMemory = 256 << 20;

// The file the image is written to, in a directory of this process's own.
class ImageFile {
public:
    ImageFile() {
        std::string pattern = (fs::temp_directory_path() / "kalivor-fuzz-split-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_directory = pattern;
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ~ImageFile() {
        std::error_code ignored;
        fs::remove_all(m_directory, ignored);
    }

    const std::string& write(const std::uint8_t* data, std::size_t size) {
        m_path = (m_directory / "fone.db3").string();
        std::error_code ignored;
        fs::remove(m_path + "-journal", ignored);
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
        return m_path;
    }

private:
    fs::path m_directory;
    std::string m_path;
};

// What a search shows: the rows' cells, their number and the message.
struct Shown {
    std::vector<std::u16string> cells;
    std::size_t rows = 0;
    std::string message;
    bool split = false;
    Fallback fallback = Fallback::None;
};

// Requests a stop once the bound has passed, unless the run ended first.
class RunBound {
public:
    RunBound()
        : m_timer([this](std::stop_token ended) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              if (!wake.wait_for(lock, ended, kRunBound, [] { return false; }) &&
                  !ended.stop_requested()) {
                  m_stop.request_stop();
              }
          }) {}

    std::stop_token token() const { return m_stop.get_token(); }

private:
    std::stop_source m_stop;
    std::jthread m_timer; // last: stopped and joined first
};

Shown shownBy(const std::string& file, const PageParameters& parameters, bool split) {
    Shown shown;
    RunBound bound;
    try {
        DirectorySnapshot snapshot(file, bound.token());
        NoProgress unwatched;
        SplitOptions options;
        options.threads = split ? 3 : 1;
        options.singleStatementBudget = 0;
        options.rangesPerThread = 2;
        options.minimumDatabasePages = 0;
        SnapshotPage page =
            readPage(snapshot, parameters, &convertRowForDisplay, unwatched, options);
        shown.split = page.fromParts;
        shown.fallback = page.fallback;
        shown.rows = page.page.rows.size();
        for (const results::ResultRow& row : page.page.rows) {
            shown.cells.insert(shown.cells.end(), row.cells.begin(), row.cells.end());
        }
        if (page.page.failure) {
            std::rethrow_exception(page.page.failure);
        }
    } catch (const Error& error) {
        shown.message = error.what();
    }
    return shown;
}

struct Search {
    Criteria criteria;
    std::int32_t lm;
};

// The image's last byte picks one: it lies in the last database page, which
// a small directory rarely fills.
const std::array<Search, 6> kSearches{{
    {{}, 0},
    {{}, 1},
    {{u"", u"и"}, 0},
    {{u"1"}, 0},
    {{u"", u"", u"а"}, 0},
    {{u"", u"nowhere"}, 0},
}};

// How many searches split, and why the others did not, told at the end.
struct Tally {
    long searches = 0;
    std::array<long, kFallbackCount> fallbacks{};
    ~Tally() {
        std::fprintf(stderr, "fuzz_split_search: %ld searches compared; split %ld", searches,
                     fallbacks[0]);
        for (int reason = 1; reason < kFallbackCount; ++reason) {
            if (fallbacks[reason] > 0) {
                std::fprintf(stderr, ", %s %ld", describe(static_cast<Fallback>(reason)),
                             fallbacks[reason]);
            }
        }
        std::fprintf(stderr, "\n");
    }
};

Tally g_tally;
ImageFile* g_image = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ImageFile image;
    g_image = &image;
    sqlite3_hard_heap_limit64(kEngineMemory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string& file = g_image->write(data, size);
    const Search& s = kSearches[data[size - 1] % kSearches.size()];
    const PageParameters parameters{patternsFor(s.criteria), s.lm};
    const Shown single = shownBy(file, parameters, false);
    const Shown split = shownBy(file, parameters, true);
    // A run the bound stopped says nothing of the search.
    if (single.message == "SQL Error: interrupted" || split.message == "SQL Error: interrupted") {
        return 0;
    }
    ++g_tally.searches;
    ++g_tally.fallbacks[static_cast<std::size_t>(split.fallback)];
    if (split.rows != single.rows || split.cells != single.cells ||
        split.message != single.message) {
        std::fprintf(stderr, "split: %zu rows, \"%s\"%s; single statement: %zu rows, \"%s\"\n",
                     split.rows, split.message.c_str(), split.split ? " (from the parts)" : "",
                     single.rows, single.message.c_str());
        std::abort();
    }
    return 0;
}

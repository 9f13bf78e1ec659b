// The whole search path on a fuzzed database image: the bytes are loaded
// read-only into an in-memory connection, the page query runs on it and the
// loader turns its records into rows as the controller does. Every input must
// give rows or one of the program's errors.
#include "errors/errors.h"
#include "fuzz_checks.h"
#include "results/row_loader.h"
#include "search/page/page_fetch.h"
#include "search/table/page_query.h"
#include "sqlite/database.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

using namespace kalivor;

namespace {

// A fuzzed schema may hold a view that runs without end or builds huge
// values; these bounds turn both into engine errors, which are reported like
// any other ("interrupted", "string or blob too big").
constexpr int kProgressPeriod = 1000;
constexpr int kProgressCalls = 20000;
constexpr int kValueLimit = 100000;

int stopLongQueries(void* calls) {
    return ++*static_cast<int*>(calls) > kProgressCalls;
}

std::optional<sqlite::Database> imageDatabase(const std::uint8_t* data, std::size_t size) {
    sqlite::Database db(":memory:", sqlite::Database::kReadWriteCreate);
    auto* image = static_cast<unsigned char*>(sqlite3_malloc64(size ? size : 1));
    if (image == nullptr) {
        return std::nullopt;
    }
    std::memcpy(image, data, size);
    const int rc =
        sqlite3_deserialize(db.handle(), "main", image, static_cast<sqlite3_int64>(size),
                            static_cast<sqlite3_int64>(size),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK) {
        return std::nullopt; // the engine frees the image itself on failure
    }
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, kValueLimit);
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<sqlite::Database> db = imageDatabase(data, size);
    if (!db) {
        return 0;
    }
    int progressCalls = 0;
    sqlite3_progress_handler(db->handle(), kProgressPeriod, stopLongQueries, &progressCalls);
    try {
        search::PageQuery query(*db, {search::patternsFor({}), 0});
        const results::LoadedPage page = results::loadRows(query, &search::convertRowForDisplay);
        FUZZ_CHECK(page.rows.size() <= static_cast<std::size_t>(search::kPageSize));
        if (page.failure) {
            std::rethrow_exception(page.failure);
        }
    } catch (const Error& error) {
        FUZZ_CHECK(std::string_view(error.what()).starts_with("SQL Error: "));
    }
    return 0;
}

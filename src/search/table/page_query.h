#pragma once

#include "results/record_source.h"
#include "search/table/patterns.h"
#include "sqlite/database.h"
#include "sqlite/statement.h"

#include <cstdint>

namespace kalivor::search {

inline constexpr int kPageSize = 1000;

struct PageParameters {
    PagePatterns patterns;
    std::int32_t lm = 0; // page index: skip 1000 * lm matching rows
};

// The page's place in the sequence of matches.
struct Window {
    std::int64_t begin; // the first position of the page
    std::int64_t end;   // one past its last
};
Window windowOf(std::int32_t lm);

// The directory query for one page (pageQueryText), open on its first row.
// The values are bound through the engine's parameters, never written into
// the text.
class PageQuery final : public results::RecordSource {
public:
    // Prepares, binds and fetches the first row; throws SqlError.
    PageQuery(sqlite::Database& db, const PageParameters& parameters);

    bool hasRecord() const override { return m_hasRecord; }
    void advance() override;
    int fieldCount() const override;
    std::optional<std::string_view> field(int index) const override;
    const char* declaredType(int index) const override;

private:
    sqlite::Statement m_statement;
    bool m_hasRecord = false;
};

} // namespace kalivor::search

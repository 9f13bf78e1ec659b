/*
 * Copies a whole search page into strings of its own, and asks SQLite's function list which like()
 * a connection has registered.
 */
#include "support/search_readback.h"

#include <stdexcept>

namespace kalivor::fixtures {

PageRows pageRows(sqlite::Database& db, const search::PageParameters& parameters) {
    PageRows rows;
    search::PageQuery query(db, parameters);
    for (; query.hasRecord(); query.advance()) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < query.fieldCount(); ++i) {
            const auto field = query.field(i);
            // Copied because the rows outlive the query; a NULL becomes nullopt.
            row.push_back(field ? std::optional<std::string>(std::string(*field)) : std::nullopt);
        }
    }
    return rows;
}

bool likeIsOverridden(sqlite::Database& db) {
    // narg = 2 leaves out the three-argument form that LIKE with ESCAPE calls.
    sqlite::Statement s = db.prepare("SELECT count(*) FROM pragma_function_list "
                                     "WHERE name = 'like' AND narg = 2 AND builtin = 0");
    if (!s.step()) {
        throw std::logic_error("the function list gave no count");
    }
    return s.columnInt64(0) != 0;
}

} // namespace kalivor::fixtures

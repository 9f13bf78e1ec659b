#include "search/table/page_query.h"

#include "search/table/query_text.h"

#include <algorithm>

namespace kalivor::search {

PageQuery::PageQuery(sqlite::Database& db, const PageParameters& parameters)
    : m_statement(db, pageQueryText()) {
    bindCriteria(m_statement, parameters.patterns);
    m_statement.bindInt(":lm", parameters.lm);
    m_hasRecord = true;
    advance();
}

void PageQuery::advance() {
    if (!m_hasRecord) {
        return;
    }
    m_hasRecord = false; // until the step gives a row; a failure ends the rows
    m_hasRecord = m_statement.step();
}

int PageQuery::fieldCount() const {
    return m_statement.columnCount();
}

std::optional<std::string_view> PageQuery::field(int index) const {
    return m_statement.columnTextOrNull(index);
}

const char* PageQuery::declaredType(int index) const {
    return m_statement.columnDeclaredType(index);
}

Window windowOf(std::int32_t lm) {
    // A negative offset counts as none, as in the engine's limit clause.
    const std::int64_t begin = std::max<std::int64_t>(0, std::int64_t{kPageSize} * lm);
    return {begin, begin + kPageSize};
}

} // namespace kalivor::search

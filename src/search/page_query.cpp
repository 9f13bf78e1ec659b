/*
 * Runs the page's statement as a forward-only cursor. Construction prepares it, binds the
 * parameters and steps to the first row, so a caller reads fields first and advances afterwards.
 * Engine failures in these steps are thrown.
 */
#include "search/page_query.h"

#include "search/engine_error.h"

namespace kalivor::search {

PageQuery::PageQuery(sqlite3* db, const PageParameters& parameters) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, kText, -1, &raw, nullptr);
    // Owned before the check, so the throw below leaks nothing.
    m_statement.reset(raw);
    if (rc != SQLITE_OK) {
        throwEngineError(rc);
    }
    bindText(":nb", parameters.patterns.nb);
    bindText(":nm", parameters.patterns.nm);
    bindText(":ad", parameters.patterns.ad);
    bindInteger(":lm", parameters.lm);
    // Lets the first advance() past its guard; from then on the flag holds what the last step
    // found, false at once for an empty result.
    m_hasRecord = true;
    advance();
}

void PageQuery::bindText(const char* name, const std::string& value) {
    // A name the statement lacks gives index 0, which the bind refuses, so a mismatch throws.
    const int index = sqlite3_bind_parameter_index(m_statement.get(), name);
    const int rc = sqlite3_bind_text(m_statement.get(), index, value.data(),
                                     static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        throwEngineError(rc);
    }
}

void PageQuery::bindInteger(const char* name, std::int32_t value) {
    const int index = sqlite3_bind_parameter_index(m_statement.get(), name);
    const int rc = sqlite3_bind_int(m_statement.get(), index, value);
    if (rc != SQLITE_OK) {
        throwEngineError(rc);
    }
}

void PageQuery::advance() {
    // Stepping again after the end would make the engine restart the statement from its first row.
    if (!m_hasRecord) {
        return;
    }
    const int rc = sqlite3_step(m_statement.get());
    m_hasRecord = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throwEngineError(rc);
    }
}

int PageQuery::fieldCount() const {
    return sqlite3_column_count(m_statement.get());
}

std::optional<std::string_view> PageQuery::field(int index) const {
    sqlite3_stmt* statement = m_statement.get();
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    // The text is fetched before its size, as the fetch may convert the value and the size must be
    // that of the converted form. The view returned lasts only until the next step.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    const int size = sqlite3_column_bytes(statement, index);
    if (text == nullptr) {
        if (size == 0) {
            return std::string_view();
        }
        throwEngineError(SQLITE_NOMEM);
    }
    return std::string_view(text, static_cast<std::size_t>(size));
}

const char* PageQuery::declaredType(int index) const {
    return sqlite3_column_decltype(m_statement.get(), index);
}

} // namespace kalivor::search

/*
 * Owns one SQLite connection and at most one open page query on it. connect must succeed before
 * open.
 */
#include "search/connection.h"

#include "errors/errors.h"
#include "search/engine_error.h"
#include "search/fast_like.h"

namespace kalivor::search {

Connection::Connection(std::string databaseName) : m_databaseName(std::move(databaseName)) {}

void Connection::connect() {
    if (connected()) {
        return;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open(m_databaseName.c_str(), &raw);
    // Owned before the result is checked, since sqlite3_open usually yields a handle even when it
    // fails.
    DatabaseHandle db(raw);
    if (rc != SQLITE_OK) {
        throwEngineError(rc);
    }
    char* message = nullptr;
    rc = sqlite3_exec(db.get(), "PRAGMA show_datatypes = ON", nullptr, nullptr, &message);
    const EngineString ownedMessage(message);
    if (rc != SQLITE_OK) {
        throwEngineError(rc, message);
    }
    useFastLikeWherePlanAllows(db.get());
    // Stored last, so a failed setup leaves the object unconnected.
    m_db = std::move(db);
}

void Connection::disconnect() noexcept {
    m_query.reset();
    m_db.reset();
}

PageQuery& Connection::open(const PageParameters& parameters) {
    if (!connected()) {
        throw Error("The directory is not connected");
    }
    // Ends the previous query first; references from earlier open calls become invalid.
    m_query.reset();
    m_query = std::make_unique<PageQuery>(m_db.get(), parameters);
    return *m_query;
}

} // namespace kalivor::search

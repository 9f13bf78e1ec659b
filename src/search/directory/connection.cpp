/*
 * Holds a database and the one page query running on it, and offers two ways to stop a running
 * statement: interrupt directly, or a stop token that the engine polls. open needs a successful
 * connect first.
 */
#include "search/directory/connection.h"

#include "errors/errors.h"
#include "search/like/fast_like.h"

namespace kalivor::search {

Connection::Connection(std::string databaseName) : m_databaseName(std::move(databaseName)) {}

void Connection::connect() {
    if (connected()) {
        return;
    }
    sqlite::Database db(m_databaseName, sqlite::Database::kReadWriteCreate);
    db.exec("PRAGMA show_datatypes = ON");
    useFastLikeWherePlanAllows(db);
    m_db = std::move(db);
}

void Connection::disconnect() noexcept {
    // The query goes before the database it was built on.
    m_query.reset();
    m_db.reset();
}

void Connection::interrupt() noexcept {
    if (m_db) {
        m_db->interrupt();
    }
}

void Connection::interruptWhenRequested(const std::stop_token& stop) noexcept {
    // Asked every thousand engine instructions: one atomic read each time.
    constexpr int kInstructions = 1000;
    if (!m_db) {
        return;
    }
    // SQLite keeps this pointer, so the token must outlive the handler's use. A nonzero return
    // makes the running statement end with SQLITE_INTERRUPT.
    sqlite3_progress_handler(
        m_db->handle(), kInstructions,
        [](void* token) {
            return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
        },
        const_cast<std::stop_token*>(&stop));
}

PageQuery& Connection::open(const PageParameters& parameters) {
    if (!connected()) {
        throw Error("The directory is not connected");
    }
    m_query.reset();
    m_query = std::make_unique<PageQuery>(*m_db, parameters);
    return *m_query;
}

} // namespace kalivor::search

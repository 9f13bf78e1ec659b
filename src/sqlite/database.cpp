#include "sqlite/database.h"

#include "sqlite/engine_error.h"

#include <memory>
#include <utility>

namespace kalivor::sqlite {
namespace {

struct EngineFree {
    void operator()(char* memory) const noexcept { sqlite3_free(memory); }
};

} // namespace

Database::Database(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db); // the engine returns a handle even on failure
        throwEngineError(rc);
    }
    m_db = db;
}

Database::Database(Database&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Database::~Database() {
    sqlite3_close_v2(m_db);
}

void Database::exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
    const std::unique_ptr<char, EngineFree> owned(message);
    if (rc != SQLITE_OK) {
        throwEngineError(rc, message);
    }
}

void Database::interrupt() noexcept {
    sqlite3_interrupt(m_db);
}

std::string Database::errorMessage() const {
    return sqlite3_errmsg(m_db);
}

void Database::close() {
    const int rc = sqlite3_close(m_db);
    if (rc != SQLITE_OK) {
        throwEngineError(rc);
    }
    m_db = nullptr;
}

} // namespace kalivor::sqlite

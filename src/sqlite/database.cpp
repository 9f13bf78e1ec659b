#include "sqlite/database.h"

#include "sqlite/engine_error.h"

#include <memory>
#include <mutex>
#include <utility>

namespace kalivor::sqlite {
namespace {

struct EngineFree {
    void operator()(char* memory) const noexcept { sqlite3_free(memory); }
};

struct ConnectionClose {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

// Before the engine starts: no count of its memory in use, which would take
// one global mutex on every allocation of every connection and make parallel
// searches queue behind it. When something else started the engine first,
// the setting is refused and everything works as before, only slower.
void configureEngineOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

Database::Database(const std::string& path, int flags) {
    configureEngineOnce();
    // A connection is used by one thread at a time (see the class), so the
    // engine's mutex per connection is not needed.
    if ((flags & SQLITE_OPEN_FULLMUTEX) == 0) {
        flags |= SQLITE_OPEN_NOMUTEX;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The engine returns a handle even on failure; it is closed once the
        // error has taken the handle's message.
        const std::unique_ptr<sqlite3, ConnectionClose> failed(db);
        throwConnectionError(db, rc);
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
        throwEngineError(rc, message, m_db);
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
        throwConnectionError(m_db, rc);
    }
    m_db = nullptr;
}

bool Database::holdsReadTransaction() const noexcept {
    return sqlite3_txn_state(m_db, "main") == SQLITE_TXN_READ;
}

std::string Database::openFileName() const {
    const char* name = sqlite3_db_filename(m_db, "main");
    return name ? std::string(name) : std::string();
}

sqlite3_file* Database::mainFile() const noexcept {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods) {
        return nullptr;
    }
    return file;
}

std::optional<std::uint32_t> Database::fileChangeCounter() const noexcept {
    constexpr int kChangeCounterOffset = 24;
    sqlite3_file* file = mainFile();
    unsigned char bytes[4] = {};
    if (!file ||
        file->pMethods->xRead(file, bytes, sizeof bytes, kChangeCounterOffset) != SQLITE_OK) {
        return std::nullopt;
    }
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

bool Database::writerPresent() const noexcept {
    sqlite3_file* file = mainFile();
    int reserved = 1;
    return !file || file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK ||
           reserved != 0;
}

namespace {

int stopFlagSet(void* stop) noexcept {
    return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}

} // namespace

void Database::setStopFlag(const std::atomic<bool>& stop) noexcept {
    sqlite3_progress_handler(m_db, kInstructionsBetweenStopChecks, &stopFlagSet,
                             const_cast<std::atomic<bool>*>(&stop));
}

void Database::clearStopCheck() noexcept {
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
    const int rc = sqlite3_busy_timeout(m_db, static_cast<int>(timeout.count()));
    if (rc != SQLITE_OK) {
        throwEngineError(rc, nullptr, m_db);
    }
}

bool Database::openFileMoved() const noexcept {
    int moved = 1;
    return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
           moved != 0;
}

Transaction::Transaction(Database& db) : m_db(&db) {
    db.exec("BEGIN");
}

Transaction Transaction::read(Database& db) {
    Transaction transaction(db);
    Statement schema = db.prepare("SELECT count(*) FROM sqlite_schema");
    schema.step();
    return transaction;
}

Transaction::Transaction(Transaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Transaction::~Transaction() {
    if (m_db) {
        // Nothing to report from here: a failed rollback leaves the
        // connection as the engine left it, and its close ends it all.
        sqlite3_exec(m_db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    m_db->exec("COMMIT");
    m_db = nullptr;
}

} // namespace kalivor::sqlite

#include "support/directory_database.h"

#include <cstdio>
#include <stdexcept>

namespace kalivor::fixtures {
namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

void bindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& value) {
    if (value) {
        sqlite3_bind_text(statement, index, value->data(), static_cast<int>(value->size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement, index);
    }
}

} // namespace

DirectoryDatabase::DirectoryDatabase(const std::filesystem::path& file,
                                     const std::string& createTable) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(file.c_str(), &raw);
    m_db.reset(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open test database " + file.string());
    }
    if (!createTable.empty()) {
        exec(createTable);
    }
}

void DirectoryDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error("test SQL failed: " + text + " in " + sql);
    }
}

void DirectoryDatabase::insert(const std::vector<Entry>& entries) {
    exec("begin");
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(m_db.get(), "insert into fone values (?, ?, ?)", -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalizer> statement(raw);
    for (const Entry& entry : entries) {
        bindOptional(raw, 1, entry.numb);
        bindOptional(raw, 2, entry.nam);
        bindOptional(raw, 3, entry.adr);
        if (sqlite3_step(raw) != SQLITE_DONE) {
            throw std::runtime_error("test insert failed");
        }
        sqlite3_reset(raw);
    }
    exec("commit");
}

std::string numberedPhone(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", n);
    return text;
}

void DirectoryDatabase::insertNumbered(int first, int count) {
    std::vector<Entry> entries;
    for (int n = first; n < first + count; ++n) {
        entries.push_back({numberedPhone(n), "NAME", "ADDRESS"});
    }
    insert(entries);
}

} // namespace kalivor::fixtures

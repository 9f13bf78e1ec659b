#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalivor::fixtures {

// One entry of a test directory; a missing value is stored as NULL.
struct Entry {
    std::optional<std::string> numb;
    std::optional<std::string> nam;
    std::optional<std::string> adr;
};

// A small database written by a test: run statements, insert entries.
class DirectoryDatabase {
public:
    // Opens (creating) the file and, unless `createTable` is empty, runs it.
    explicit DirectoryDatabase(
        const std::filesystem::path& file,
        const std::string& createTable = "create table fone(numb text, nam text, adr text)");

    void exec(const std::string& sql);
    void insert(const std::vector<Entry>& entries);
    // Inserts entries numbered from `first`: numb is the zero-padded number.
    void insertNumbered(int first, int count);
    sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> m_db;
};

// The zero-padded phone number that insertNumbered gives entry `n`.
std::string numberedPhone(int n);

} // namespace kalivor::fixtures

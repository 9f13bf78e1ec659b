/*
 * Writes test directories as SQLite tables named fone, through a DirectoryDatabase that stays open
 * or in one call of writeNumberedDirectory. Rows go through one prepared insert, reset between
 * rows, inside a transaction, so the batch is committed once.
 */
#include "support/directory_database.h"

#include <cstdio>

namespace kalivor::fixtures {

DirectoryDatabase::DirectoryDatabase(const std::filesystem::path& file,
                                     const std::string& createTable)
    : m_db(file.string(), sqlite::Database::kReadWriteCreate) {
    if (!createTable.empty()) {
        exec(createTable);
    }
}

void DirectoryDatabase::exec(const std::string& sql) {
    m_db.exec(sql);
}

// Begins a transaction of its own, which SQLite refuses inside another. The three placeholders
// need a table of three columns.
void DirectoryDatabase::insert(const std::vector<Entry>& entries) {
    exec("begin");
    sqlite::Statement statement = m_db.prepare("insert into fone values (?, ?, ?)");
    for (const Entry& entry : entries) {
        statement.bindTextOrNull(1, entry.numb);
        statement.bindTextOrNull(2, entry.nam);
        statement.bindTextOrNull(3, entry.adr);
        statement.step();
        statement.reset();
    }
    exec("commit");
}

// 42 gives "000042". From 0 to 999999 text order equals number order; longer numbers keep all
// their digits.
std::string numberedPhone(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", n);
    return text;
}

void writeNumberedDirectory(const std::filesystem::path& file, int count,
                            const NumberedName& nameOf) {
    sqlite::Database db(file.string(), sqlite::Database::kReadWriteCreate);
    // The page size takes effect at once only while the database is still empty, so it precedes
    // the table.
    db.exec("PRAGMA page_size = 1024; create table fone(numb text, nam text, adr text, note);"
            "begin");
    sqlite::Statement insert = db.prepare("insert into fone values (?, ?, ?, ?)");
    for (int n = 1; n <= count; ++n) {
        insert.bindText(1, numberedPhone(n));
        insert.bindText(2, nameOf ? nameOf(n) : "ENTRY " + std::to_string(n));
        insert.bindText(3, "STREET " + std::to_string(n % 97));
        insert.bindText(4, std::string(60, '.'));
        insert.step();
        insert.reset();
    }
    db.exec("commit");
}

void DirectoryDatabase::insertNumbered(int first, int count) {
    std::vector<Entry> entries;
    for (int n = first; n < first + count; ++n) {
        entries.push_back({numberedPhone(n), "NAME", "ADDRESS"});
    }
    insert(entries);
}

} // namespace kalivor::fixtures

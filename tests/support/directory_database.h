#pragma once

#include "sqlite/database.h"

#include <filesystem>
#include <functional>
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

private:
    sqlite::Database m_db;
};

// A directory whose query yields no row and never ends by itself.
inline constexpr const char* kEndlessView =
    "create view fone as with recursive c(x) as (select 1 union all select x + 1 from c)"
    " select x as numb, x as nam, x as adr from c where x < 0";

// The zero-padded phone number that insertNumbered gives entry `n`.
std::string numberedPhone(int n);

// The name of entry `n` of writeNumberedDirectory: "ENTRY n" unless told.
using NumberedName = std::function<std::string(int n)>;

// A directory of `count` entries (numberedPhone(n), the name, "STREET n %
// 97"), page size small so that the split and the side index apply to it;
// a fourth column makes the rows as long as a real directory's.
void writeNumberedDirectory(const std::filesystem::path& file, int count,
                            const NumberedName& nameOf = {});

} // namespace kalivor::fixtures

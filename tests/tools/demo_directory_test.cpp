/*
 * Writes demo directories as SQLite files into a temporary folder and reads them back through a
 * separate read-only connection. The tests cover the table layout, the number and order of
 * entries, repeatable output, the entries at fixed places, the form of the generated data and what
 * happens to existing or unwritable files. Small text helpers reduce phones, addresses and names
 * to shapes, so that generated values can be checked without listing them.
 */
#include "tools/demo_directory.h"

#include "sqlite/database.h"
#include "text/display_code_page.h"
#include "text/display_utf8.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kalivor::tools {
namespace {

namespace fs = std::filesystem;

using Row =
    std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;

// A directory of its own for each test, removed with the test.
class DemoDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id together keep tests that run at the same time in
        // separate folders.
        m_dir = fs::temp_directory_path() /
                ("kalivor-demo-" + std::string(test->name()) + "-" + std::to_string(::getpid()));
        // A folder left by an interrupted run with the same process id would spoil the tests that
        // count files.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path file(const std::string& name) const { return m_dir / name; }

    fs::path m_dir;
};

// Every row of `sql`, each column as text or NULL.
std::vector<std::vector<std::optional<std::string>>> query(const fs::path& path,
                                                           const std::string& sql) {
    // Read-only access keeps the check from creating a file that the writer failed to make.
    sqlite::Database db(path.string(), SQLITE_OPEN_READONLY);
    sqlite::Statement statement = db.prepare(sql);
    std::vector<std::vector<std::optional<std::string>>> rows;
    while (statement.step()) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < statement.columnCount(); ++c) {
            const auto text = statement.columnTextOrNull(c);
            // The text is copied into a string of its own, so the rows outlive the statement and
            // the connection.
            row.push_back(text ? std::optional<std::string>(*text) : std::nullopt);
        }
    }
    return rows;
}

std::vector<Row> entries(const fs::path& path) {
    std::vector<Row> rows;
    // Rowids grow in the order of insertion here, so sorting by them gives the order in which the
    // entries were written. The at() calls throw if the table has fewer than three columns.
    for (const auto& r : query(path, "SELECT * FROM fone ORDER BY rowid")) {
        rows.emplace_back(r.at(0), r.at(1), r.at(2));
    }
    return rows;
}

// A file that cannot be opened gives an empty string, so callers that compare two files must also
// check the size.
std::string bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The index counts from 0, as in the vector from entries(), while rowids count from 1.
bool isRulePlace(std::size_t index) {
    const auto& places = DemoEntries::kRulePlaces;
    return std::find(std::begin(places), std::end(places), index) != std::end(places);
}

// True when the UTF-8 text is made of code-page characters that upper-casing
// leaves alone, that is, when an upper-cased criterion can find it.
bool isUpperCaseInCodePage(const std::string& utf8) {
    const std::u16string decoded = text::decodeDisplayUtf8(utf8);
    const std::string codePage = text::toCodePage(decoded);
    // Empty decoded text means that the bytes were refused or that there were none; both fail. A
    // substitute in the converted text marks a character outside the code page, so text that holds
    // the substitute character itself fails too.
    return !decoded.empty() && codePage.find(text::kSubstitute) == std::string::npos &&
           text::upperCase(codePage) == codePage;
}

// The result has at least one part, the whole text when the separator does not occur, so callers
// may use front() unchecked. The separator must not be empty: find would match at the same place
// each time and the loop would not end.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The text with every run of digits as "N": "(495) 123-45-67" as "(N) N-N-N".
std::string shape(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit) {
            result += text[i];
        } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
            // Only the first digit of a run gets here: in "12" the 1 writes N, and the 2 sees a
            // digit before it and writes nothing.
            result += 'N';
        }
    }
    return result;
}

// The text with every digit as "D": "12-34-56" as "DD-DD-DD".
std::string digitShape(std::string text) {
    // Working byte by byte is sound for UTF-8, since the bytes of a multi-byte character are all
    // 0x80 or above and never look like a digit.
    for (char& c : text) {
        if (c >= '0' && c <= '9') {
            c = 'D';
        }
    }
    return text;
}

// "УЛ. САДОВАЯ, Д. 12, КВ. 45" and its kin: a street, a house, then perhaps
// a building and a flat or an office.
bool isStreetAddress(const std::string& address) {
    // "УЛ. САДОВАЯ, Д. 12, КВ. 45" splits into three parts: the first passes by its prefix, the
    // second has the shape "Д. N", and the third is taken as the flat.
    const std::vector<std::string> parts = split(address, ", ");
    const std::string& street = parts.front();
    const bool knownKind = street.starts_with("УЛ. ") || street.starts_with("ПР-Т ") ||
                           street.starts_with("ПЕР. ") || street.starts_with("Б-Р ") ||
                           street.starts_with("ПЛ. ");
    if (!knownKind || parts.size() < 2 || parts.size() > 4) {
        return false;
    }
    // The second shape allows a house number with the Cyrillic letter А after it, such as "Д.
    // 12А".
    if (shape(parts[1]) != "Д. N" && shape(parts[1]) != "Д. NА") {
        return false;
    }
    // Index of the first part not yet accounted for. Each optional part moves it on by one, and
    // the address is good only if it ends at the number of parts. The order matters: in "УЛ. X, Д.
    // 1, КВ. 2, КОРП. 3" the flat is taken, the building stays over, and the answer is false.
    std::size_t next = 2;
    if (next < parts.size() && shape(parts[next]) == "КОРП. N") {
        ++next;
    }
    if (next < parts.size() && (shape(parts[next]) == "КВ. N" || shape(parts[next]) == "ОФ. N")) {
        ++next;
    }
    return next == parts.size();
}

// "ИВАНОВ И.П.": a surname and two initials.
bool isPersonName(const std::string& name) {
    const std::vector<std::string> words = split(name, " ");
    // Sizes and positions are in UTF-8 bytes: a Cyrillic letter takes two, so "И.П." is 2 + 1 + 2
    // + 1 = 6 bytes with its dots at 2 and 5. Latin initials would take 4 bytes and do not match.
    return words.size() == 2 && words[1].size() == 6 && words[1][2] == '.' && words[1][5] == '.';
}

TEST_F(DemoDirectoryTest, TableFoneHasPhoneNameAddressTextColumnsInThatOrder) {
    writeDemoDirectory(file("fone.db3"), 10, false);

    const auto columns = query(file("fone.db3"), "SELECT name, type FROM pragma_table_info('fone')"
                                                 " ORDER BY cid");
    using Column = std::vector<std::optional<std::string>>;
    EXPECT_EQ(columns, (std::vector<Column>{{"numb", "TEXT"}, {"nam", "TEXT"}, {"adr", "TEXT"}}));
    // The schema lists indexes and views too, so this also shows that the file holds nothing
    // besides the table.
    EXPECT_EQ(query(file("fone.db3"), "SELECT name FROM sqlite_schema"),
              (std::vector<Column>{{"fone"}}));
}

TEST_F(DemoDirectoryTest, WritesExactlyTheRequestedNumberOfEntries) {
    for (const std::size_t n : {0u, 1u, 5u, 75u, 1001u}) {
        const fs::path path = file("fone" + std::to_string(n) + ".db3");
        writeDemoDirectory(path, n, false);
        EXPECT_EQ(entries(path).size(), n) << n;
    }
}

TEST_F(DemoDirectoryTest, SameSizeGivesTheSameBytesAndASmallerDirectoryIsTheStartOfALarger) {
    writeDemoDirectory(file("a.db3"), 3000, false);
    writeDemoDirectory(file("b.db3"), 3000, false);
    writeDemoDirectory(file("small.db3"), 500, false);

    const std::string first = bytes(file("a.db3"));
    // 3000 entries at over 40 bytes each, so more than 120000 bytes. Without this, two files that
    // could not be read would compare equal as empty strings.
    EXPECT_GT(first.size(), 3000u * 40);
    // A plain truth check keeps a failure from printing both files in full.
    EXPECT_TRUE(first == bytes(file("b.db3")));

    const std::vector<Row> large = entries(file("a.db3"));
    const std::vector<Row> small = entries(file("small.db3"));
    ASSERT_EQ(small.size(), 500u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
    // Not one entry repeated over and over.
    EXPECT_GT(std::set<Row>(large.begin(), large.end()).size(), 2900u);
}

// The entries are made on a thread of their own, in batches, while the
// writer inserts: the file must still hold the sequence itself.
TEST_F(DemoDirectoryTest, TheFileHoldsTheEntriesInTheirOrderEachOnce) {
    constexpr std::size_t kCount = 20011;
    writeDemoDirectory(file("fone.db3"), kCount, false);

    const std::vector<Row> written = entries(file("fone.db3"));
    ASSERT_EQ(written.size(), kCount);
    // A fresh generator starts the same sequence from its beginning and is advanced once for each
    // row read.
    DemoEntries expected;
    for (std::size_t i = 0; i < kCount; ++i) {
        const DemoEntry entry = expected.next();
        // Stops at the first difference, because one lost or doubled entry would shift every later
        // row and report them all.
        ASSERT_EQ(written[i], Row(entry.numb, entry.nam, entry.adr)) << "entry " << i;
    }
}

TEST_F(DemoDirectoryTest, EntriesThatShowTheSearchRulesStandAtTheirPlaces) {
    writeDemoDirectory(file("fone.db3"), 200, false);
    const std::vector<Row> rows = entries(file("fone.db3"));
    ASSERT_EQ(rows.size(), 200u);

    // Gives the table below a typed NULL for the address column.
    const std::optional<std::string> null;
    const struct {
        std::size_t place;
        Row row;
        const char* shows;
    } cases[] = {
        {4, {"23-45-67", "петров п.п.", "УЛ. ЛЕСНАЯ, Д. 3, КВ. 8"}, "lower-case Cyrillic"},
        {14, {"34-56-78", "СИДОРОВА А.В.", null}, "a NULL address"},
        {24, {"45-67-89", "Д'АРТАНЬЯН Ш.Б.", "УЛ. ГАСКОНСКАЯ, Д. 4, КВ. 1"}, "a single quote"},
        {34,
         {"56-78-90", "ГОРОДСКАЯ БОЛЬНИЦА №1, ПРИЁМНОЕ ОТДЕЛЕНИЕ",
          "ПЕР. БОЛЬНИЧНЫЙ, Д. 1, КОРП. 2"},
         "commas"},
        {44, {"67-89-01", "ООО \"ВЕКТОР\"", "УЛ. ВОКЗАЛЬНАЯ, Д. 2\r\nВХОД СО ДВОРА"}, "CR LF"},
        {54, {"78-90-12", "МАГАЗИН \"У ДОМА\"", "УЛ. ЦЕНТРАЛЬНАЯ, Д. 15"}, "double quotes"},
        {64, {"89-01-23", "Sunrise Travel", "ПР-Т МИРА, Д. 21, ОФ. 305"}, "Latin letters"},
        {74, {"90-12-34", "ЇЖАКЕВИЧ Є.І.", "УЛ. ШЕВЧЕНКО, Д. 7, КВ. 12"}, "Ukrainian letters"},
    };
    // Ties the table to the generator's list of places: a place added there without a case here
    // fails at once.
    ASSERT_EQ(std::size(cases), std::size(DemoEntries::kRulePlaces));
    for (const auto& c : cases) {
        EXPECT_EQ(rows.at(c.place), c.row) << c.shows;
    }
    // The NULL is the only one: every other entry can be found.
    const auto nulls =
        query(file("fone.db3"),
              "SELECT rowid FROM fone WHERE numb IS NULL OR nam IS NULL OR adr IS NULL");
    // Place 14 counted from 0 is rowid 15 counted from 1.
    EXPECT_EQ(nulls, (std::vector<std::vector<std::optional<std::string>>>{{"15"}}));
}

TEST_F(DemoDirectoryTest, GeneratedEntriesAreUpperCaseDirectoryData) {
    writeDemoDirectory(file("fone.db3"), 5000, false);
    const std::vector<Row> rows = entries(file("fone.db3"));
    ASSERT_EQ(rows.size(), 5000u);

    // Local numbers of six digits, or seven after a three-digit area code,
    // and mobile numbers.
    const std::set<std::string> phoneShapes = {"DD-DD-DD", "(DDDD) DD-DD-DD", "(DDD) DDD-DD-DD",
                                               "D-DDD-DDD-DD-DD"};
    int people = 0;
    int organisations = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // These entries break the general form on purpose, for instance with lower-case letters or
        // a NULL address.
        if (isRulePlace(i)) {
            continue;
        }
        const auto& [numb, nam, adr] = rows[i];
        // Must come before the checks below, which dereference all three columns; a failed ASSERT
        // leaves the test here.
        ASSERT_TRUE(numb && nam && adr) << i;
        EXPECT_TRUE(phoneShapes.contains(digitShape(*numb))) << i << ": " << *numb;
        EXPECT_NE(numb->front(), '0') << i << ": " << *numb;
        EXPECT_TRUE(isStreetAddress(*adr)) << i << ": " << *adr;
        EXPECT_TRUE(isUpperCaseInCodePage(*nam)) << i << ": " << *nam;
        EXPECT_TRUE(isUpperCaseInCodePage(*adr)) << i << ": " << *adr;
        (isPersonName(*nam) ? people : organisations) += 1;
    }
    // Mostly people, a good share of organisations.
    EXPECT_GT(people, 3000);
    // Each of the 4992 entries left after the 8 special places counts once, so with over 800
    // organisations there are at most 4191 people.
    EXPECT_GT(organisations, 800);
}

TEST_F(DemoDirectoryTest, AnExistingFileIsReplacedOnlyWhenForced) {
    const fs::path path = file("fone.db3");
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the next call looks at it.
    std::ofstream(path) << "keep me";

    EXPECT_THROW(writeDemoDirectory(path, 10, false), DemoFileExists);
    EXPECT_EQ(bytes(path), "keep me");
    // One entry in the folder means that the refused call left no working file beside the old one.
    // The same count after the forced call shows this for a replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    writeDemoDirectory(path, 10, true);
    EXPECT_EQ(entries(path).size(), 10u);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(DemoDirectoryTest, AFailedWriteLeavesNoFile) {
    // The parent folder does not exist, so the file cannot be created there.
    const fs::path path = file("missing-folder") / "fone.db3";
    EXPECT_THROW(writeDemoDirectory(path, 10, false), Error);
    EXPECT_FALSE(fs::exists(path));
    // The count is of the test's own folder: the failed call must not create the missing parent
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 0);
}

} // namespace
} // namespace kalivor::tools

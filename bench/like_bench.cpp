// The page query on a generated million-entry directory, once with the
// engine's built-in LIKE and once with the fast like(), in one run: prints
// the times, their ratio, and whether both returned the same rows.
//
//   like_bench [directory.db3]   (generated there when missing; default: a
//                                 temporary file, removed at the end)

#include "search/like/fast_like.h"
#include "search/table/page_query.h"
#include "search/table/patterns.h"
#include "sqlite/database.h"
#include "support/search_readback.h"
#include "support/split_mix.h"

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kalivor::search::Criteria;
using kalivor::search::PageParameters;

using kalivor::sqlite::Database;
using kalivor::sqlite::Statement;

using kalivor::fixtures::likeIsOverridden;

Database open(const std::string& file) {
    Database db(file, Database::kReadWriteCreate);
    db.exec("PRAGMA show_datatypes = ON"); // as the program's connection does
    return db;
}

// ---------------------------------------------------------------------------
// A deterministic directory: upper-case Cyrillic names and addresses,
// phones like 12-34-56.

class Random {
public:
    std::uint64_t next() { return m_numbers.next(); }
    // Takes one number from the sequence per call and reduces it modulo the list's length, so the
    // list must not be empty. Adding or removing an entry changes which strings the same numbers
    // select.
    template <std::size_t N> const char* pick(const std::array<const char*, N>& list) {
        return list[next() % N];
    }
    // n must be positive: the cast would turn a negative bound into a huge unsigned one.
    int below(int n) { return static_cast<int>(m_numbers.below(static_cast<std::uint64_t>(n))); }

private:
    // The seed is fixed, so each run starts the same sequence of numbers. Another seed, or one
    // more draw in generate(), gives a different directory and other row counts for the cases in
    // main().
    kalivor::fixtures::SplitMix64 m_numbers{1965};
};

// Each of these takes a plain "А" for the feminine form, as ИВАНОВ becomes ИВАНОВА in generate().
// A surname that declines otherwise would need its own rule there. None may contain "цыбулько",
// which one case relies on finding nowhere.
constexpr std::array<const char*, 40> kSurnames = {
    "ИВАНОВ",  "СМИРНОВ", "КУЗНЕЦОВ", "ПОПОВ",       "ВАСИЛЬЕВ", "ПЕТРОВ",    "СОКОЛОВ", "МИХАЙЛОВ",
    "НОВИКОВ", "ФЁДОРОВ", "МОРОЗОВ",  "ВОЛКОВ",      "АЛЕКСЕЕВ", "ЛЕБЕДЕВ",   "СЕМЁНОВ", "ЕГОРОВ",
    "ПАВЛОВ",  "КОЗЛОВ",  "СТЕПАНОВ", "НИКОЛАЕВ",    "ОРЛОВ",    "АНДРЕЕВ",   "МАКАРОВ", "НИКИТИН",
    "ЗАХАРОВ", "ЗАЙЦЕВ",  "СОЛОВЬЁВ", "БОРИСОВ",     "ЯКОВЛЕВ",  "ГРИГОРЬЕВ", "РОМАНОВ", "ВОРОБЬЁВ",
    "СЕРГЕЕВ", "КУЗЬМИН", "ФРОЛОВ",   "АЛЕКСАНДРОВ", "ДМИТРИЕВ", "КОРОЛЁВ",   "ГУСЕВ",   "КИСЕЛЁВ",
};
constexpr std::array<const char*, 8> kMaleNames = {
    "АЛЕКСАНДР", "СЕРГЕЙ", "ВЛАДИМИР", "АНДРЕЙ", "ДМИТРИЙ", "НИКОЛАЙ", "ЮРИЙ", "ВИКТОР",
};
constexpr std::array<const char*, 8> kFemaleNames = {
    "ЕЛЕНА", "ТАТЬЯНА", "ОЛЬГА", "НАТАЛЬЯ", "ИРИНА", "СВЕТЛАНА", "ГАЛИНА", "ЛЮДМИЛА",
};
constexpr std::array<const char*, 10> kPatronymicInitials = {"А.", "В.", "Г.", "Д.", "И.",
                                                             "М.", "Н.", "П.", "С.", "Ю."};
// ЗВЁЗДНАЯ has to stay out of this list, since a case in main() searches for it as a street found
// nowhere; УЛ. ЛЕНИНА has to stay in for the case with all three criteria.
constexpr std::array<const char*, 24> kStreets = {
    "УЛ. ЛЕНИНА",    "УЛ. СОВЕТСКАЯ",     "УЛ. МИРА",         "УЛ. ГАГАРИНА",   "ПР. ПОБЕДЫ",
    "УЛ. ПУШКИНА",   "УЛ. КИРОВА",        "УЛ. МОЛОДЁЖНАЯ",   "УЛ. ШКОЛЬНАЯ",   "УЛ. САДОВАЯ",
    "УЛ. ЛЕСНАЯ",    "УЛ. НАБЕРЕЖНАЯ",    "ПЕР. ПОЧТОВЫЙ",    "УЛ. ЧЕХОВА",     "УЛ. ГОРЬКОГО",
    "УЛ. ЖУКОВА",    "УЛ. КОМСОМОЛЬСКАЯ", "УЛ. ПРОЛЕТАРСКАЯ", "Б-Р. ЮНОСТИ",    "УЛ. ОКТЯБРЬСКАЯ",
    "УЛ. ЗАВОДСКАЯ", "ПР. СТРОИТЕЛЕЙ",    "УЛ. ЦЕНТРАЛЬНАЯ",  "УЛ. ВОКЗАЛЬНАЯ",
};

// Holds for 0 to 99 only: 7 gives "07", while 100 would give ":0", because the tens digit is added
// to '0' unchecked.
std::string twoDigits(int n) {
    return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

void generate(const std::string& file, int entries) {
    Database db = open(file);
    // One transaction spans all the inserts. Outside it SQLite would commit each row on its own,
    // and a million commits would take far longer than the rows themselves.
    db.exec("create table fone(numb text, nam text, adr text); begin");
    Statement insert = db.prepare("insert into fone values (?, ?, ?)");
    Random random;
    for (int i = 0; i < entries; ++i) {
        // First pairs 20 to 89: "99-" is found nowhere.
        const std::string phone = twoDigits(20 + random.below(70)) + "-" +
                                  twoDigits(random.below(100)) + "-" + twoDigits(random.below(100));
        std::string name = random.pick(kSurnames);
        // About half the entries are female; the flag picks both the surname's ending and the list
        // of first names, so the two agree.
        const bool female = random.below(2) == 0;
        if (female) {
            name += "А";
        }
        name += std::string(" ") + (female ? random.pick(kFemaleNames) : random.pick(kMaleNames)) +
                " " + random.pick(kPatronymicInitials);
        std::string address =
            std::string(random.pick(kStreets)) + ", Д. " + std::to_string(1 + random.below(150));
        // Two entries in three get a flat number, so addresses differ in length: "УЛ. МИРА, Д. 12"
        // beside "УЛ. МИРА, Д. 12, КВ. 7".
        if (random.below(3) != 0) {
            address += ", КВ. " + std::to_string(1 + random.below(300));
        }
        insert.bindText(1, phone);
        insert.bindText(2, name);
        insert.bindText(3, address);
        insert.step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next round's bindText().
        insert.reset();
    }
    db.exec("commit");
}

// ---------------------------------------------------------------------------
// Timing.

using Rows = kalivor::fixtures::PageRows;
using kalivor::fixtures::pageRows;

// Counts the processor time of the calling thread alone: waiting for the disk or for a turn on a
// core adds nothing, and neither does work done on other threads. 2 s and 500000000 ns give 2500.
double cpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timed {
    double milliseconds = 1e300; // the best of the runs: least disturbed by other load
    // Replaced on each run, so these are the last run's rows, while the time may come from an
    // earlier one.
    Rows rows;
};

void timeRun(Database& db, const PageParameters& parameters, Timed& timed) {
    const double start = cpuMilliseconds();
    Rows rows = pageRows(db, parameters);
    // The clock is read before the rows are moved into place, so freeing the previous run's rows
    // is not charged to this run.
    timed.milliseconds = std::min(timed.milliseconds, cpuMilliseconds() - start);
    timed.rows = std::move(rows);
}

// A lower bound for any like() that reads its value: the value's text is
// fetched and nothing compared (true only for patterns of '%' alone). Its
// rows are right only where the pattern matches everything or nothing does.
void readOnlyLike(sqlite3_context* context, int, sqlite3_value** argv) {
    // SQLite calls like(Y, X) for "X LIKE Y", so the pattern is the first argument and the
    // column's value the second.
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const unsigned char* value = sqlite3_value_text(argv[1]);
    // With a NULL on either side no result is set, and SQLite then returns NULL, as LIKE itself
    // does.
    if (pattern != nullptr && value != nullptr) {
        while (*pattern == '%') {
            ++pattern;
        }
        // "%%" runs to its end and gives 1; "%а%" stops at the letter and gives 0, whatever the
        // value holds.
        sqlite3_result_int(context, *pattern == 0 ? 1 : 0);
    }
}

struct Case {
    const char* title;
    Criteria criteria; // as typed: phone, name, address
    std::int32_t page;
    bool goal; // a full scan held to half the built-in's time
};

} // namespace

int main(int argc, char** argv) {
    try {
        constexpr int kEntries = 1000000;
        constexpr int kRuns = 9;
        // Without an argument the file's name carries the process ID, so two runs at once do not
        // share a file, and only such a file is deleted at the end.
        const bool ownFile = argc < 2;
        const std::string file = ownFile ? (std::filesystem::temp_directory_path() /
                                            ("like_bench_" + std::to_string(::getpid()) + ".db3"))
                                               .string()
                                         : argv[1];
        // A file already there is measured as it stands, with however many rows it has; kEntries
        // applies only to a generated one.
        if (!std::filesystem::exists(file)) {
            std::printf("generating %d entries into %s\n", kEntries, file.c_str());
            generate(file, kEntries);
        }

        // A function registered with SQLite belongs to one connection, so each variant of like()
        // gets its own connection to the same file.
        Database builtin = open(file);
        Database fast = open(file);
        kalivor::search::useFastLikeWherePlanAllows(fast);
        // Were the override missing from one connection or present on both, the same function
        // would be timed against itself and the ratio would mean nothing.
        if (!likeIsOverridden(fast) || likeIsOverridden(builtin)) {
            throw std::runtime_error("the fast like() is not in place on exactly one connection");
        }
        Database floor = open(file);
        // Two arguments is the form LIKE calls without an ESCAPE clause.
        if (sqlite3_create_function(floor.handle(), "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, readOnlyLike, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error("floor function: " + floor.errorMessage());
        }

        const std::vector<Case> cases = {
            {"name found nowhere", {u"", u"цыбулько", u""}, 0, true},
            {"address found nowhere", {u"", u"", u"ул. звёздная"}, 0, true},
            {"phone prefix found nowhere", {u"99-", u"", u""}, 0, true},
            {"empty criteria, page 500", {u"", u"", u""}, 500, false},
            {"name found often, page 3", {u"", u"иванова", u""}, 3, false},
            {"all three criteria", {u"4", u"ов", u"ленина"}, 0, false},
            {"phone prefix found, page 1", {u"23-4", u"", u""}, 1, false},
            {"underscores, Latin letter", {u"2_-_1", u"", u"d"}, 0, false},
        };

        std::printf("CPU time of one page query, best of %d runs interleaved\n", kRuns);
        std::printf("%-28s %11s %9s %7s %9s %7s %6s  %s\n", "case", "built-in ms", "fast ms",
                    "ratio", "floor ms", "floor", "rows", "same rows");
        std::size_t compared = 0;
        bool allSame = true;
        bool goalsMet = true;
        for (const Case& c : cases) {
            // Patterns are made once, outside the timing, and all three connections get the same
            // ones.
            const PageParameters parameters{kalivor::search::patternsFor(c.criteria), c.page};
            Timed slow;
            Timed quick;
            Timed bound;
            pageRows(builtin, parameters); // warms the operating system's file cache
            // Taking turns within each round spreads a slow spell of the machine over all three,
            // where separate blocks of runs would let it skew one side of the ratio.
            for (int run = 0; run < kRuns; ++run) {
                timeRun(builtin, parameters, slow);
                timeRun(fast, parameters, quick);
                timeRun(floor, parameters, bound);
            }
            // The floor's rows are left out, since its like() answers wrongly for most patterns.
            const bool same = slow.rows == quick.rows;
            const double ratio = quick.milliseconds / slow.milliseconds;
            allSame = allSame && same;
            // 40 ms against 100 ms is a ratio of 0.4 and passes either limit; 60 ms passes only
            // where c.goal is false.
            goalsMet = goalsMet && (c.goal ? ratio <= 0.5 : ratio <= 1.0);
            compared += slow.rows.size();
            std::printf("%-28s %11.1f %9.1f %7.3f %9.1f %7.3f %6zu  %s\n", c.title,
                        slow.milliseconds, quick.milliseconds, ratio, bound.milliseconds,
                        bound.milliseconds / slow.milliseconds, slow.rows.size(),
                        same ? "yes" : "NO");
        }
        std::printf("rows compared for equality: %zu, every field of each; goals (<= 0.5 on the "
                    "three full scans, <= 1 elsewhere): %s\n",
                    compared, goalsMet ? "met" : "NOT met");
        // The connections are still open here; POSIX allows unlinking an open file.
        if (ownFile) {
            std::filesystem::remove(file);
        }
        // Only differing rows fail the run. A missed goal is printed but leaves the exit code at
        // 0, as timings depend on the machine.
        return allSame ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "like_bench: %s\n", error.what());
        return 2;
    }
}

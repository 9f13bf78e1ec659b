/*
 * Holds a replacement for SQLite's LIKE to the results of the built-in one. Pairs of pattern and
 * value run on two connections, one plain and one with the replacement registered, and the
 * outcomes, made of result code, error text and answer, must be equal. Fixed hard cases come
 * first, then generated pairs, then scans in which one statement meets many rows. The later tests
 * check which schemas and environment settings leave the built-in in place, that an unusable file
 * is reported in the engine's words, and that a page query returns equal rows either way.
 */
#include "search/like/fast_like.h"
#include "search/like/like_pattern.h"
#include "support/scoped_environment.h"
#include "support/search_readback.h"
#include "support/split_mix.h"
#include "support/temp_directory.h"

#include "errors/errors.h"
#include "search/table/directory_snapshot.h"
#include "search/table/page_query.h"
#include "sqlite/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kalivor::search {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Helpers: engine handles, values of every storage class, one LIKE outcome.

using sqlite::Database;
using sqlite::Statement;

// An open with the default name gives a private in-memory database, so two such handles share
// neither tables nor registered functions.
Database openDb(const std::string& name = ":memory:") {
    return Database(name, Database::kReadWriteCreate);
}

// NULL and blobs get types of their own: std::string already stands for text in the variant, so a
// blob needs a wrapper to be told apart from it.
struct Null {};
struct Blob {
    std::string bytes;
};
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

void bindValue(Statement& s, int index, const Value& value) {
    if (std::holds_alternative<std::int64_t>(value)) {
        s.bindInt64(index, std::get<std::int64_t>(value));
    } else if (std::holds_alternative<double>(value)) {
        s.bindDouble(index, std::get<double>(value));
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        s.bindText(index, *text);
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
        s.bindBlob(index, blob->bytes);
    } else {
        // Null is the one alternative left at this point. A new alternative added to Value would
        // also land here and be bound as NULL.
        s.bindNull(index);
    }
}

// What `value LIKE pattern` gave: the step's result code, the error text,
// NULL or 0 or 1.
struct Outcome {
    // A NULL answer is SQLITE_ROW with no result; a failure has no result either but carries
    // another code and a message. The defaulted comparison takes in all three members, so two
    // failures with different texts count as different.
    int rc = SQLITE_ROW;
    std::string error;
    std::optional<int> result;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "rc " << o.rc;
    if (!o.error.empty()) {
        out << " \"" << o.error << '"';
    }
    return out << (o.result ? " result " + std::to_string(*o.result) : " NULL");
}

Outcome makeOutcome(int result) {
    return Outcome{SQLITE_ROW, "", result};
}
const Outcome kNull{SQLITE_ROW, "", std::nullopt};
const Outcome kTooComplex{SQLITE_ERROR, "LIKE or GLOB pattern too complex", std::nullopt};

// One connection's LIKE, asked through the operator as the page query does.
class LikeProbe {
public:
    // The order of the members matters: m_db has to be open before registered() prepares a
    // statement on it, and the statement, declared last, is destroyed first.
    explicit LikeProbe(bool fast) : m_db(openDb()), m_statement(registered(m_db, fast)) {}

    Outcome like(const Value& pattern, const Value& value) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes first.
        m_statement.reset();
        bindValue(m_statement, 1, pattern);
        bindValue(m_statement, 2, value);
        Outcome outcome;
        outcome.rc = m_statement.tryStep();
        if (outcome.rc == SQLITE_ROW) {
            if (m_statement.columnType(0) != SQLITE_NULL) {
                outcome.result = static_cast<int>(m_statement.columnInt64(0));
            }
        } else {
            // Read at once, since a later call on the same connection may replace the message.
            outcome.error = m_db.errorMessage();
        }
        return outcome;
    }

    sqlite3* db() const { return m_db.handle(); }

private:
    // The probe's statement, prepared after the fast like() is in place.
    static Statement registered(Database& db, bool fast) {
        if (fast && !registerFastLike(db)) {
            throw std::runtime_error("registration failed");
        }
        // SQLite turns X LIKE Y into like(Y, X), so numbering the pattern ?1 keeps the parameters
        // in the function's own argument order.
        return db.prepare("SELECT ?2 LIKE ?1");
    }

    Database m_db;
    Statement m_statement;
};

// Spells text and blobs as hex, because the strings tested here hold NULs and broken UTF-8 that
// would garble a failure message. A, NUL, B comes out as text x'410042'.
std::string describe(const Value& v) {
    static const char* const kHex = "0123456789abcdef";
    const auto hex = [](const std::string& bytes) {
        std::string out;
        for (const unsigned char c : bytes) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    };
    if (std::holds_alternative<std::int64_t>(v)) {
        return std::to_string(std::get<std::int64_t>(v));
    }
    if (std::holds_alternative<double>(v)) {
        return std::to_string(std::get<double>(v)) + " (real)";
    }
    if (const auto* text = std::get_if<std::string>(&v)) {
        return "text x'" + hex(*text) + "'";
    }
    if (const auto* blob = std::get_if<Blob>(&v)) {
        return "blob x'" + hex(blob->bytes) + "'";
    }
    return "NULL";
}

// ---------------------------------------------------------------------------
// Hard cases, each with the result the built-in gives.

struct HardCase {
    const char* sentence;
    Value pattern;
    Value value;
    Outcome expected;
};

const std::vector<HardCase>& hardCases() {
    // The s suffix keeps the NULs inside the literals, which a plain char pointer would cut short.
    // In the wrapped runs each continuation byte shifts the code left by six bits and adds its own
    // six, and just the low 32 bits are kept: D0 80 80 80 90 80 goes through 0x10, 0x400, 0x10000,
    // 0x400000 and 0x10000010 to 0x400 again, which is the code of D0 80 alone.
    static const std::vector<HardCase> cases = {
        {"A percent sign alone matches the empty text", "%"s, ""s, makeOutcome(1)},
        {"An empty pattern matches only the empty text", ""s, ""s, makeOutcome(1)},
        {"An empty pattern does not match a letter", ""s, "a"s, makeOutcome(0)},
        {"A prefix matches the start of the value", "12-3%"s, "12-34-56"s, makeOutcome(1)},
        {"A prefix does not match in the middle", "34%"s, "12-34-56"s, makeOutcome(0)},
        {"Latin letters compare without regard to case", "%IVAN%"s, "ivanov"s, makeOutcome(1)},
        {"Lower-case pattern letters find upper-case Latin", "ab%"s, "ABC"s, makeOutcome(1)},
        {"Cyrillic capitals do not match Cyrillic small letters", "%ИВАН%"s, "иванов"s,
         makeOutcome(0)},
        {"Cyrillic capitals match themselves anywhere", "%ИВАН%"s, "ПЕТРОВ ИВАН"s, makeOutcome(1)},
        {"Accented Latin letters are compared exactly", "%É%"s, "é"s, makeOutcome(0)},
        {"An underscore takes one two-byte character", "_"s, "Ж"s, makeOutcome(1)},
        {"An underscore takes one four-byte character", "a_b"s,
         "a\xF0\x9F\x98\x80"
         "b"s,
         makeOutcome(1)},
        {"An underscore needs a character to take", "ab_"s, "ab"s, makeOutcome(0)},
        {"A percent then underscore needs one more character", "%_"s, ""s, makeOutcome(0)},
        {"Percent and underscore mixed take at least the underscores", "%_%_%"s, "ab"s,
         makeOutcome(1)},
        {"A literal after an inner percent is searched past earlier tries", "a%b%c"s, "abxbyc"s,
         makeOutcome(1)},
        {"A suffix must end the value", "%56"s, "12-34-56 "s, makeOutcome(0)},
        {"The characters before an underscore must begin the value", "2_-_1%"s, "12-3-1"s,
         makeOutcome(0)},
        {"The characters before an underscore may be followed by any", "2_-_1%"s, "2Ж-31"s,
         makeOutcome(1)},
        {"A letter before an underscore matches either case", "x_%"s, "X1"s, makeOutcome(1)},
        {"A value shorter than the characters before an underscore fails", "12_"s, "1"s,
         makeOutcome(0)},
        {"A value with a NUL ends at the NUL", "%B%"s, "A\0B"s, makeOutcome(0)},
        {"A pattern with a NUL ends at the NUL", "A\0Z"s, "A"s, makeOutcome(1)},
        {"A prefix matches a value cut at a NUL", "AB%"s, "AB\0CD"s, makeOutcome(1)},
        {"A stray continuation byte equals the two-byte spelling of the same code", "%\xC2\x80%"s,
         "x\x80y"s, makeOutcome(1)},
        {"A two-byte spelling equals a stray continuation byte in the pattern", "\x80"s,
         "\xC2\x80"s, makeOutcome(1)},
        {"A lead byte reads every continuation byte after it", "%\xE3\xA9\x80%"s, "\xC3\xA9\x80"s,
         makeOutcome(1)},
        {"A prefix ending in a long character is not matched by the start of a longer one",
         "\xD0\x99%"s, "\xD0\x99\x80"s, makeOutcome(0)},
        {"A substring ending in a long character is not matched by a longer one", "%\xD0\x99%"s,
         "A\xD0\x99\x80"s, makeOutcome(0)},
        {"An overlong spelling equals the shortest one", "%\xD0\x80%"s, "\xE0\x90\x80"s,
         makeOutcome(1)},
        {"An overlong ASCII letter reads as the replacement character", "\xEF\xBF\xBD"s,
         "\xC1\x81"s, makeOutcome(1)},
        {"An overlong ASCII letter is not the letter", "A"s, "\xC1\x81"s, makeOutcome(0)},
        {"A surrogate reads as the replacement character", "\xEF\xBF\xBD"s, "\xED\xA0\x80"s,
         makeOutcome(1)},
        {"U+FFFE reads as the replacement character", "%\xEF\xBF\xBD%"s, "a\xEF\xBF\xBE"s,
         makeOutcome(1)},
        {"U+FFFF reads as the replacement character", "\xEF\xBF\xBD"s, "\xEF\xBF\xBF"s,
         makeOutcome(1)},
        {"A lone lead byte reads as the replacement character", "_\xEF\xBF\xBD"s, "x\xFF"s,
         makeOutcome(1)},
        {"A truncated sequence is one character", "a_"s, "a\xE2\x82"s, makeOutcome(1)},
        {"Two invalid sequences are equal characters", "%\xFE%"s, "\xC0\x80"s, makeOutcome(1)},
        {"A run of continuation bytes wraps around to the literal's character", "\xD0\x80"s,
         "\xD0\x80\x80\x80\x90\x80"s, makeOutcome(1)},
        {"A long wrapped run equals a two-byte literal", "\xC3\xA9"s,
         "\xC3\xA9\x80\x80\x80\x80\x80\x80\x83\xA9"s, makeOutcome(1)},
        {"A wrapped run matches a prefix", "\xD0\x81%"s, "\xD0\x81\xB8\x80\x80\x80\x90\x81"s,
         makeOutcome(1)},
        {"A wrapped run followed by an ASCII letter matches the literal",
         "\xC3\xA9"
         "a"s,
         "\xC3\xA9\x80\x80\x80\x80\x80\x80\x83\xA9"
         "a"s,
         makeOutcome(1)},
        {"A run that wraps to another character does not match", "\xD0\x80%"s,
         "\xD0\x80\x80\x80\x90\x81"s, makeOutcome(0)},
        {"A wrapped run is one character for an underscore", "_"s, "\xD0\x80\x80\x80\x90\x80"s,
         makeOutcome(1)},
        {"A five-byte form reads as one character", "a_b"s,
         "a\xF8\x88\x80\x80\x80"
         "b"s,
         makeOutcome(1)},
        {"A six-byte form reads as one character", "_"s, "\xFC\x84\x80\x80\x80\x80"s,
         makeOutcome(1)},
        {"A four-byte form followed by a continuation byte is one character", "\xF0\x9F\x98\x80%"s,
         "\xF0\x9F\x98\x80\x80"s, makeOutcome(0)},
        {"An integer compares as its digits", "12%"s, std::int64_t{12345}, makeOutcome(1)},
        {"A negative integer keeps its sign", "-5"s, std::int64_t{-5}, makeOutcome(1)},
        {"A real compares as its text with a decimal point", "%.0"s, 3.0, makeOutcome(1)},
        {"A large real compares in exponent form", "1.0e+%"s, 1e20, makeOutcome(1)},
        {"An integer pattern compares as its digits", std::int64_t{12}, "12"s, makeOutcome(1)},
        {"A BLOB value never matches", "%"s, Blob{"abc"}, makeOutcome(0)},
        {"A BLOB pattern never matches", Blob{"%"}, "abc"s, makeOutcome(0)},
        {"A BLOB beside a NULL still gives false", Blob{"%"}, Null{}, makeOutcome(0)},
        {"A NULL value gives NULL", "%"s, Null{}, kNull},
        {"A NULL pattern gives NULL", Null{}, "abc"s, kNull},
        {"A pattern at the length limit is accepted", std::string(50000, '%'), "x"s,
         makeOutcome(1)},
        {"A pattern over the length limit fails", std::string(50001, '%'), "x"s, kTooComplex},
        {"A pattern over the limit fails even against NULL", std::string(50001, 'a'), Null{},
         kTooComplex},
        {"A long run of percents and underscores still finds a late letter", "%_%_%_%_%_%_%_%_%z"s,
         std::string(200, 'y') + "z", makeOutcome(1)},
    };
    return cases;
}

TEST(FastLike, HardCasesGiveTheBuiltInResult) {
    LikeProbe builtin(false);
    LikeProbe fast(true);
    for (const HardCase& c : hardCases()) {
        SCOPED_TRACE(c.sentence);
        // Asserting on the built-in as well checks the table itself, so an expectation that the
        // linked SQLite does not share shows up here.
        EXPECT_EQ(builtin.like(c.pattern, c.value), c.expected);
        EXPECT_EQ(fast.like(c.pattern, c.value), c.expected);
    }
}

TEST(FastLike, PlainMatcherAgreesOnTextHardCases) {
    LikeProbe builtin(false);
    for (const HardCase& c : hardCases()) {
        const auto* pattern = std::get_if<std::string>(&c.pattern);
        const auto* value = std::get_if<std::string>(&c.value);
        // likeMatches takes two texts and no connection, so cases with a NULL, a number or a blob
        // have no counterpart there. Patterns over 50000 bytes are left out too, since a plain yes
        // or no cannot express the engine's error.
        if (pattern == nullptr || value == nullptr || pattern->size() > 50000) {
            continue;
        }
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(makeOutcome(likeMatches(*pattern, *value) ? 1 : 0),
                  builtin.like(c.pattern, c.value));
    }
}

TEST(FastLike, LowerPatternLengthLimitOfTheConnectionApplies) {
    LikeProbe builtin(false);
    LikeProbe fast(true);
    // The limit counts the pattern's bytes and belongs to one connection, so it is set on both.
    // With 3, %a% is just allowed, and %ab% with its four bytes is refused.
    sqlite3_limit(builtin.db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 3);
    sqlite3_limit(fast.db(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 3);
    for (const std::string& pattern : {"%a%"s, "%ab%"s}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(fast.like(pattern, "xaby"s), builtin.like(pattern, "xaby"s));
    }
    // Fixes the failure itself, since the comparison in the loop would also hold if both sides
    // accepted the pattern.
    EXPECT_EQ(fast.like("%ab%"s, "xaby"s), kTooComplex);
}

// ---------------------------------------------------------------------------
// Generated pairs.

using Random = fixtures::SplitMix64;

// Pieces of text that meet the matcher's corners: case, every UTF-8 length,
// spellings the engine reads loosely, the wildcards, NUL.
const std::vector<std::string>& pieces() {
    // The characters @, [, ` and { sit right beside the ranges A to Z and a to z in ASCII, where a
    // case fold with a wrong bound would show. Loose bytes such as D0 and BF can meet in a
    // generated text and form п, which is not in the list itself. The NUL needs the count form, as
    // a plain "\0" literal would give an empty string.
    static const std::vector<std::string> list = {
        "a",
        "A",
        "z",
        "Z",
        "b",
        "0",
        "1",
        "-",
        " ",
        ".",
        "'",
        "@",
        "[",
        "`",
        "{",
        "И",
        "В",
        "А",
        "Н",
        "О",
        "и",
        "в",
        "Ё",
        "ё",
        "Й",
        "É",
        "é",
        "€",
        "\xF0\x9F\x98\x80",
        "\x80",
        "\xBF",
        "\xC2\x80",
        "\xC3",
        "\xC3\xA9\x80",
        "\xE3\xA9\x80",
        "\xE0\x90\x80",
        "\xC0\x80",
        "\xC1\x81",
        "\xED\xA0\x80",
        "\xEF\xBF\xBD",
        "\xEF\xBF\xBE",
        "\xEF\xBF\xBF",
        "\xF8\x88",
        "\xFF",
        "\xF4\x90\x80\x80",
        // Long forms the engine reads as one character whose code keeps its
        // low 32 bits: runs of continuation bytes that wrap around to a short
        // character, five- and six-byte forms, a four-byte form going on.
        "\xD0\x80",
        "\x80\x80\x80\x90\x80",
        "\x80\x80\x80\x80",
        "\xD0\x80\x80\x80\x90\x80",
        "\xC3\xA9\x80\x80\x80\x80\x80\x80\x83\xA9",
        "\xF8\x88\x80\x80\x80",
        "\xFC\x84\x80\x80\x80\x80",
        "\xF0\x9F\x98\x80\x80",
        "\xD0",
        "\x99",
        std::string(1, '\0'),
    };
    return list;
}

// maxPieces counts pieces, not bytes, and is inclusive. The text may be empty, and a single piece
// can add up to ten bytes.
std::string randomText(Random& random, std::size_t maxPieces) {
    std::string text;
    const std::size_t count = random.below(maxPieces + 1);
    for (std::size_t i = 0; i < count; ++i) {
        text += pieces()[random.below(pieces().size())];
    }
    return text;
}

// A pattern of one of the program's shapes or a free mix, often cut from the
// value so that matches are common.
std::string randomPattern(Random& random, const std::string& value) {
    std::string literal;
    // Two times in three a non-empty value supplies the literal. The cut is made at byte
    // positions, so it may begin or end inside a character; with 5 bytes and a start at 3, the
    // length is 0, 1 or 2.
    if (!value.empty() && random.below(3) != 0) {
        const std::size_t from = random.below(value.size());
        literal = value.substr(from, random.below(value.size() - from + 1));
    } else {
        literal = randomText(random, 4);
    }
    for (char& c : literal) {
        // Flips the case of about one ASCII letter in eight: 0x20 is the bit between a (0x61) and
        // A (0x41). The test against 0x80 has to stand before isalpha, whose argument must not be
        // a negative char.
        if (random.below(8) == 0 && static_cast<unsigned char>(c) < 0x80 && std::isalpha(c)) {
            c = static_cast<char>(c ^ 0x20);
        }
    }
    // Seven rolls for six branches: 5 and 6 both reach the default, so the free mix comes up twice
    // as often as each of the others.
    switch (random.below(7)) {
    case 0:
        return literal + "%";
    case 1:
        return "%" + literal + "%";
    case 2:
        return "%" + literal;
    case 3:
        return literal;
    case 4:
        return random.below(2) ? "%" : "%%";
    default: {
        std::string mixed;
        for (const char c : literal) {
            const std::size_t roll = random.below(10);
            // Works on single bytes: about one in ten becomes a percent sign and one in ten an
            // underscore, even in the middle of a multi-byte character, which puts broken
            // sequences next to wildcards.
            mixed += roll == 0 ? "%"s : roll == 1 ? "_"s : std::string(1, c);
            if (random.below(12) == 0) {
                mixed += random.below(2) ? "%" : "_";
            }
        }
        return mixed;
    }
    }
}

Value randomValue(Random& random, const std::string& text) {
    // Of the 40 rolls, 36 keep the text, and the other four give a NULL, a blob, an integer and a
    // real.
    switch (random.below(40)) {
    case 0:
        return Null{};
    case 1:
        return Blob{text};
    case 2:
        // The cast comes before the subtraction so that a remainder below 100000 goes negative
        // instead of wrapping round. The range is -100000 to 99999.
        return static_cast<std::int64_t>(random.next() % 200000) - 100000;
    case 3:
        return static_cast<double>(random.next() % 100000) / 8.0;
    default:
        return text;
    }
}

TEST(FastLike, GeneratedPairsGiveTheBuiltInResult) {
    LikeProbe builtin(false);
    LikeProbe fast(true);
    // A fixed seed gives the same pairs on each run, so the pair number in a failure message is
    // enough to find the pair again.
    Random random(20240607);
    constexpr int kPairs = 200000;
    int matches = 0;
    int differences = 0;
    // Ten differences end the loop, which keeps a broken matcher from flooding the log.
    for (int i = 0; i < kPairs && differences < 10; ++i) {
        const std::string text = randomText(random, 12);
        const Value value = randomValue(random, text);
        // The pattern is derived from the text even when the value drawn from it became a NULL, a
        // number or a blob, and the pattern may itself turn into one of those.
        const Value pattern = randomValue(random, randomPattern(random, text));
        const Outcome expected = builtin.like(pattern, value);
        const Outcome actual = fast.like(pattern, value);
        if (actual != expected) {
            ++differences;
            ADD_FAILURE() << "pair " << i << ": pattern " << describe(pattern) << ", value "
                          << describe(value) << ": built-in " << expected << ", fast " << actual;
        }
        // NULL answers and failures have no result and count as no match.
        matches += expected.result.value_or(0);
    }
    // The set must exercise both answers, not mostly one.
    EXPECT_GT(matches, kPairs / 5);
    // Together the two bounds ask for more than 40000 and fewer than 160000 matches in 200000
    // pairs.
    EXPECT_LT(matches, kPairs * 4 / 5);
}

// ---------------------------------------------------------------------------
// Row after row: a call site keeps its analysed pattern for the statement's
// later rows, which take a shorter path than the first (the cases above are
// each a statement's first row).

// Every value of the table `v`, in rowid order, against one pattern: the
// outcome of each row, ending with the failure if the statement fails.
std::vector<Outcome> likeOverTable(Database& db, const Value& pattern) {
    // Ordering by rowid makes each outcome line up with the value inserted at the same place,
    // which the row-by-row comparison relies on.
    Statement scan = db.prepare("SELECT x LIKE ?1 FROM v ORDER BY rowid");
    bindValue(scan, 1, pattern);
    std::vector<Outcome> outcomes;
    for (;;) {
        Outcome outcome;
        outcome.rc = scan.tryStep();
        // SQLITE_DONE ends the list quietly, while a failure adds one last entry with its message.
        // A scan that fails in its first row therefore gives a list of one.
        if (outcome.rc != SQLITE_ROW) {
            if (outcome.rc != SQLITE_DONE) {
                outcome.error = db.errorMessage();
                outcomes.push_back(outcome);
            }
            return outcomes;
        }
        if (scan.columnType(0) != SQLITE_NULL) {
            outcome.result = static_cast<int>(scan.columnInt64(0));
        }
        outcomes.push_back(outcome);
    }
}

void fillValueTable(Database& db, const std::vector<Value>& values) {
    // A column without a declared type does not convert what is stored, so integers, reals, text
    // and blobs reach LIKE as they were bound. A TEXT column would turn 849512 into a string on
    // the way in.
    db.exec("create table v(x)");
    Statement insert = db.prepare("insert into v values (?)");
    for (const Value& value : values) {
        bindValue(insert, 1, value);
        insert.step();
        insert.reset();
    }
}

TEST(FastLike, KeptPatternsGiveTheBuiltInResultRowAfterRow) {
    // Phone numbers as the directory spells them, their near misses, and the
    // hard cases' values between them, so that every row follows a different one.
    std::vector<Value> values = {
        "8495"s,
        "84951"s,
        "(495) 123-45-67"s,
        "8-912-345-67-89"s,
        "849"s,
        "8"s,
        ""s,
        "8495\x80"s,
        "8495\0x"s,
        "849\0"s,
        "x8495"s,
        "X1"s,
        "x"s,
        "\xC3\xA9"s,
        std::int64_t{849512},
        std::int64_t{-8495},
        84.95,
        Blob{"8495"},
        Null{},
        "12-34-56"s,
        "12-3"s,
        "ab"s,
        "AB"s,
        "\xD0\x99\x80"s,
    };
    for (const HardCase& c : hardCases()) {
        values.push_back(c.value);
    }
    Random random(8495);
    for (int i = 0; i < 2000; ++i) {
        values.push_back(randomValue(random, randomText(random, 8)));
    }
    // The last pattern has 50002 bytes and is over the default limit, so both scans should end in
    // their first row with the same error.
    std::vector<Value> patterns = {
        "8495%"s,     "2_-_1%"s, "x_%"s,
        "(4_5)%"s,    "8%_"s,    "(495)%"s,
        "8-9%"s,      "84%%"s,   "8495"s,
        "X%"s,        "x%"s,     "ab%"s,
        "AB"s,        ""s,       "%"s,
        "%%"s,        "12-3%"s,  "\xC3\xA9%"s,
        "\xD0\x99%"s, "8_95%"s,  std::int64_t{849},
        Blob{"8%"},   Null{},    std::string(50001, '8') + "%",
    };
    for (int i = 0; i < 300; ++i) {
        const Value& from = values[random.below(values.size())];
        const auto* text = std::get_if<std::string>(&from);
        // A source value that is not text is replaced by the empty string, for which randomPattern
        // builds its literal from pieces.
        patterns.push_back(randomValue(random, randomPattern(random, text ? *text : ""s)));
    }
    Database builtin = openDb();
    Database fast = openDb();
    // Has to succeed before the scans: otherwise both sides would run the built-in and agree
    // without testing anything.
    ASSERT_TRUE(registerFastLike(fast));
    fillValueTable(builtin, values);
    fillValueTable(fast, values);
    for (const Value& pattern : patterns) {
        SCOPED_TRACE("pattern " + describe(pattern));
        const std::vector<Outcome> expected = likeOverTable(builtin, pattern);
        const std::vector<Outcome> actual = likeOverTable(fast, pattern);
        // The sizes are compared first, because a scan cut short by an error has fewer entries and
        // the loop indexes both lists by the same row.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t row = 0; row < expected.size(); ++row) {
            ASSERT_EQ(actual[row], expected[row]) << "value " << describe(values[row]);
        }
    }
}

// The engine reads the limit at every row, so a lower one set between two
// steps of the same statement fails the next row.
TEST(FastLike, LimitLoweredBetweenRowsFailsTheNextRow) {
    // The built-in goes through the same steps first, which shows the expectation to be the
    // engine's own behaviour.
    for (const bool useFast : {false, true}) {
        SCOPED_TRACE(useFast ? "fast" : "built-in");
        Database db = openDb();
        ASSERT_TRUE(!useFast || registerFastLike(db));
        fillValueTable(db, {"xaby"s, "xaby"s});
        Statement scan = db.prepare("SELECT x LIKE ?1 FROM v ORDER BY rowid");
        scan.bindText(1, "%ab%");
        ASSERT_EQ(scan.tryStep(), SQLITE_ROW);
        EXPECT_EQ(scan.columnInt64(0), 1);
        // The pattern has four bytes, so it passed under the old limit and is refused under 3,
        // although the statement is neither reset nor bound anew in between.
        sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 3);
        EXPECT_EQ(scan.tryStep(), SQLITE_ERROR);
        EXPECT_EQ(db.errorMessage(), kTooComplex.error);
    }
}

// ---------------------------------------------------------------------------
// Which connections keep the built-in.

using fixtures::likeIsOverridden;

struct SchemaCase {
    const char* sentence;
    const char* schema;
    bool keepsBuiltin;
};

// SQLite can serve a case-insensitive LIKE with a fixed prefix from a NOCASE index, but gives up
// that plan once like() is replaced. The cases therefore keep the built-in where such an index
// takes in numb, nam or adr, in any position, and also where fone is a view or a virtual table.
TEST(FastLike, BuiltInStaysWhereItsLikeCouldSearchAnIndex) {
    const std::vector<SchemaCase> cases = {
        {"A table without indexes gets the fast like", "create table fone(numb, nam, adr)", false},
        {"A missing table gets the fast like", "create table other(x)", false},
        {"A binary index cannot serve case-insensitive LIKE",
         "create table fone(numb, nam, adr); create index i on fone(numb)", false},
        {"A NOCASE index on a column not matched does not count",
         "create table fone(numb, nam, adr, x); create index i on fone(x collate nocase)", false},
        {"An index on an expression does not count",
         "create table fone(numb, nam, adr); create index i on fone(lower(nam))", false},
        {"A NOCASE index on the phone keeps the built-in",
         "create table fone(numb, nam, adr); create index i on fone(numb collate nocase)", true},
        {"An index inherits NOCASE from the column",
         "create table fone(numb, nam text collate nocase, adr); create index i on fone(nam)",
         true},
        {"A later NOCASE column counts because of skip-scans",
         "create table fone(numb, nam, adr); create index i on fone(numb, adr collate NoCase)",
         true},
        {"Column names match without regard to case",
         "create table fone(NUMB, nam, adr); create index i on fone(NUMB collate nocase)", true},
        {"A unique constraint with NOCASE keeps the built-in",
         "create table fone(numb, nam, adr, unique(nam collate nocase))", true},
        {"A view named fone keeps the built-in",
         "create table t(numb, nam, adr); create view fone as select * from t", true},
        {"A virtual table named fone keeps the built-in",
         "create virtual table fone using fts5(numb, nam, adr)", true},
    };
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.sentence);
        // A fresh connection for each case, as the schemas reuse table names and an override would
        // stay registered.
        Database db = openDb();
        db.exec(c.schema);
        // Asked before the override is made, so the answer rests on the schema alone; the check
        // after the call then shows that the choice followed it.
        EXPECT_EQ(builtinLikeMayUseIndex(db), c.keepsBuiltin);
        useFastLikeWherePlanAllows(db);
        EXPECT_EQ(likeIsOverridden(db), !c.keepsBuiltin);
    }
}

using fixtures::ScopedEnvironment;

TEST(FastLike, EnvironmentCanKeepTheBuiltIn) {
    struct Setting {
        const char* value;
        bool keepsBuiltin;
    };
    // Of these settings just the exact text 1 asks for the built-in; an unset variable, an empty
    // one, 0 and yes do not. The table has no index, so the variable alone decides here whether
    // like() is replaced.
    for (const Setting& setting : {Setting{"1", true}, Setting{nullptr, false}, Setting{"0", false},
                                   Setting{"", false}, Setting{"yes", false}}) {
        SCOPED_TRACE(setting.value ? "KALIVOR_BUILTIN_LIKE="s + setting.value : "unset"s);
        const ScopedEnvironment environment(kBuiltinLikeVariable, setting.value);
        EXPECT_EQ(builtinLikeRequested(), setting.keepsBuiltin);
        Database db = openDb();
        db.exec("create table fone(numb, nam, adr)");
        useFastLikeWherePlanAllows(db);
        EXPECT_EQ(likeIsOverridden(db), !setting.keepsBuiltin);
    }
}

TEST(FastLike, KeptBuiltInStillSearchesTheIndex) {
    Database db = openDb();
    // numb is declared text because, for a pattern that starts with a digit, the planner searches
    // an index only if the column has TEXT affinity.
    db.exec("create table fone(numb text, nam, adr); create index i on fone(numb collate nocase)");
    useFastLikeWherePlanAllows(db);
    Statement plan = db.prepare("EXPLAIN QUERY PLAN SELECT * FROM fone WHERE numb LIKE '12%'");
    ASSERT_TRUE(plan.step());
    // Column 3, counted from 0, holds the readable description of a plan step.
    const std::string detail(plan.columnText(3));
    EXPECT_NE(detail.find("USING INDEX i"), std::string::npos) << detail;
}

// ---------------------------------------------------------------------------
// A file that is no usable directory reports the engine's own failure: the
// look at the schema that picks the like() adds none of its own.

using TempDir = kalivor::fixtures::TempDirectory;

// Opens a snapshot, starts a page query on its connection and gives back the text of the SqlError
// thrown, or "no error". Both objects are built inside the try block, so a failure in either step
// is caught; an exception of another type passes through to the test.
std::string messageOfSearch(const std::filesystem::path& file) {
    try {
        DirectorySnapshot snapshot(file.string(), {});
        PageQuery zq(snapshot.connection(), PageParameters{{"%", "%%", "%%"}, 0});
    } catch (const SqlError& error) {
        return error.what();
    }
    return "no error";
}

// The default fone.db3 in the working directory is made empty when missing;
// a file named by its path (as the command line gives it) never is.
TEST(FastLike, MissingFoneDb3IsCreatedEmptyAndANamedFileIsNot) {
    const TempDir dir;
    const auto file = dir.file("fone.db3");
    {
        // The bare file name resolves against the working directory, so the switch is confined to
        // this block and the checks after it use the name with its directory.
        const kalivor::fixtures::WorkingDirectory working(dir.path());
        // The file made by the open has no bytes and so no table fone, which leaves the query
        // nothing to select from.
        EXPECT_EQ(messageOfSearch("fone.db3"), "SQL Error: SQL logic error or missing database");
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(std::filesystem::file_size(file), 0u);
        EXPECT_EQ(messageOfSearch("fone.db3"), "SQL Error: SQL logic error or missing database");
    }
    // Removed so that the next search meets a missing file again, this time named by its path.
    std::filesystem::remove(file);
    EXPECT_EQ(messageOfSearch(file), "SQL Error: unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FastLike, FileOfOtherBytesIsReportedAsNoDatabase) {
    const TempDir dir;
    const auto file = dir.file("fone.db3");
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the search opens the file. They do not begin with the header of an SQLite database.
    std::ofstream(file) << std::string(4096, 'x');
    EXPECT_EQ(messageOfSearch(file), "SQL Error: file is encrypted or is not a database");
}

TEST(FastLike, LockedFileIsReportedLockedUntilTheWriterCommits) {
    const TempDir dir;
    const auto file = dir.file("fone.db3");
    Database writer = openDb(file.string());
    // In the default rollback-journal mode an exclusive transaction shuts out readers on other
    // connections too. The table is created before the transaction begins, and the writer stays
    // open so that the lock lasts until its commit.
    writer.exec("create table fone(numb, nam, adr); begin exclusive");
    EXPECT_EQ(messageOfSearch(file), "SQL Error: database is locked");
    writer.exec("commit");
    // The table is still empty, and finding no rows is not an error.
    EXPECT_EQ(messageOfSearch(file), "no error");
}

// ---------------------------------------------------------------------------
// The page query, with and without the override.

using fixtures::pageRows;
using Rows = fixtures::PageRows;

TEST(FastLike, PageQueryReturnsTheSameRowsInTheSameOrder) {
    const TempDir dir;
    const auto file = dir.file("fone.db3");
    {
        // The block closes the writing connection before the two readers open the file. insert is
        // declared after db, so the statement is gone before its connection.
        Database db = openDb(file.string());
        db.exec("create table fone(numb text, nam text, adr text, extra)");
        Statement insert = db.prepare("insert into fone values (?, ?, ?, ?)");
        Random random(7);
        // One transaction holds the 5000 inserts, as a commit per row would make SQLite sync the
        // file each time.
        db.exec("begin");
        for (int i = 0; i < 5000; ++i) {
            const std::string text = randomText(random, 6);
            // Text phones start with 1 and a number from 0 to 89, so 1% finds them, while 1_-%
            // asks for a single character before the dash: 17- fits and 142- does not. About one
            // in ten of these fields becomes a NULL, a blob or a number.
            bindValue(insert, 1,
                      randomValue(random, "1" + std::to_string(random.below(90)) + "-" + text));
            bindValue(insert, 2, randomValue(random, "ИВА" + text));
            bindValue(insert, 3, randomValue(random, text + "УЛ. A"));
            bindValue(insert, 4, std::int64_t{i});
            // An insert yields no row, so step() has to return false.
            ASSERT_FALSE(insert.step());
            insert.reset();
        }
        db.exec("commit");
    }
    // Both connections read the same file and differ in the registered like() alone, so unequal
    // rows can be laid to it.
    Database builtin = openDb(file.string());
    Database fast = openDb(file.string());
    ASSERT_TRUE(registerFastLike(fast));
    // Besides ordinary patterns the list has a stray 80 byte and its two-byte spelling C2 80,
    // which the hard cases show to be the same character to LIKE.
    const std::vector<PageParameters> searches = {
        {{"%", "%%", "%%"}, 0},        {{"%", "%%", "%%"}, 3},         {{"1%", "%%", "%%"}, 1},
        {{"1_-%", "%ИВА%", "%A%"}, 0}, {{"%", "%\xC2\x80%", "%%"}, 0}, {{"%", "%%", "%a"}, 0},
        {{"%", "%ИВАЙ%", "%%"}, 0},    {{"%", "%%", "%УЛ. _%"}, 0},    {{"%", "%%", "%\x80%"}, 0},
    };
    std::size_t compared = 0;
    for (const PageParameters& search : searches) {
        SCOPED_TRACE(search.patterns.nb + " " + search.patterns.nm + " " + search.patterns.ad);
        const Rows expected = pageRows(builtin, search);
        EXPECT_EQ(pageRows(fast, search), expected);
        compared += expected.size();
    }
    // Guards against an empty success: pages without rows would be equal without having compared
    // anything.
    EXPECT_GT(compared, 3000u);
}

} // namespace
} // namespace kalivor::search

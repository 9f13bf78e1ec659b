/*
 * Checks titleFromExecutable against a table of file names and expected titles. The one
 * parameterised test runs once per row, and the row's rule serves both as the printed parameter
 * and as the failure message.
 */
#include "app/title.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TitleCase {
    const char* rule;
    const char* fileName;
    const char* title;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TitleCase.
void PrintTo(const TitleCase& c, std::ostream* out) {
    *out << c.rule;
}

class TitleFromExecutable : public testing::TestWithParam<TitleCase> {};

TEST_P(TitleFromExecutable, FollowsTheRule) {
    const TitleCase& c = GetParam();
    EXPECT_EQ(kalivor::app::titleFromExecutable(QString::fromUtf8(c.fileName)).toStdString(),
              c.title)
        << c.rule;
}

// The directory must go before the cut at the first dot: cutting "/opt/app.d/KALIVOR.bin" first
// would leave "/opt/app" and the title "app".
INSTANTIATE_TEST_SUITE_P(
    Names, TitleFromExecutable,
    testing::Values(
        TitleCase{"An upper-case name keeps its first letter and loses its extension",
                  "DIRVIEW.EXE", "Dirview"},
        TitleCase{"Everything from the first dot on is dropped", "Phone.Book.exe", "Phone"},
        TitleCase{"A name without a dot is kept whole, lower-cased after the first letter",
                  "PhoneBOOK", "Phonebook"},
        TitleCase{"The directory goes", "/usr/bin/kalivor", "kalivor"},
        TitleCase{"Only the last slash counts, dots in directories included",
                  "/opt/app.d/KALIVOR.bin", "Kalivor"},
        TitleCase{"The first character keeps its case", "dirVIEW", "dirview"},
        TitleCase{"Cyrillic letters are lower-cased too", "/usr/bin/СПРАВОЧНИК.exe", "Справочник"},
        TitleCase{"A single letter stays", "k", "k"},
        TitleCase{"A first character that is no letter stays", "_KALIVOR", "_kalivor"},
        TitleCase{"A name that starts with a dot leaves nothing", "/home/u/.kalivor", ""}));

} // namespace

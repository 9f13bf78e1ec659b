#include "search/table/query_text.h"

#include <array>

namespace kalivor::search {
namespace {

// One condition a criterion: the column and the parameter of its pattern.
struct Criterion {
    const char* column;
    const char* parameter;
};
constexpr std::array<Criterion, 3> kCriteria{{{"numb", ":nb"}, {"nam", ":nm"}, {"adr", ":ad"}}};

// "numb like :nb" + `joint` + "nam like :nm" + ...
std::string conditions(const char* joint) {
    std::string text;
    for (const Criterion& criterion : kCriteria) {
        if (!text.empty()) {
            text += joint;
        }
        text += std::string(criterion.column) + " like " + criterion.parameter;
    }
    return text;
}

} // namespace

const std::string& pageQueryText() {
    // The program's query as it has always read, line by line.
    static const std::string text =
        "select * from fone\nwhere " + conditions("\nand ") + "\nlimit 1000*:lm, 1000";
    return text;
}

const std::string& rangeWalkText(TermOrder order) {
    // The engine tests the terms in their order: the walk sees every row.
    static const std::string walkFirst =
        std::string("select rowid from fone where rowid >= :first\nand ") + kWalkFunction +
        "(rowid) and " + conditions(" and ");
    static const std::string criteriaFirst = "select rowid from fone where rowid >= :first\nand " +
                                             conditions(" and ") + " and " + kWalkFunction +
                                             "(rowid)";
    return order == TermOrder::WalkFirst ? walkFirst : criteriaFirst;
}

const std::string& rangeStartText() {
    static const std::string text = "select rowid from fone where rowid >= :first limit 1";
    return text;
}

const std::string& rangeRowsText() {
    static const std::string text =
        "select rowid, * from fone where rowid >= :first and rowid <= :last\nand " +
        conditions(" and ");
    return text;
}

const std::string& matchingRowText() {
    static const std::string text =
        "select rowid, * from fone where rowid = :rowid\nand " + conditions(" and ");
    return text;
}

void bindCriteria(sqlite::Statement& statement, const PagePatterns& patterns) {
    statement.bindText(":nb", patterns.nb);
    statement.bindText(":nm", patterns.nm);
    statement.bindText(":ad", patterns.ad);
}

} // namespace kalivor::search

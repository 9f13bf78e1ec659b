#include "results/row_loader.h"

#include "results/cell_text.h"

#include <algorithm>
#include <vector>

namespace kalivor::results {

LoadedPage loadRows(RecordSource& source, const AddRowHandler& onAddRow) {
    LoadedPage page;
    try {
        const int shown = std::min(source.fieldCount(), kColumnCount);
        std::vector<FieldType> types;
        for (int f = 0; f < shown; ++f) {
            types.push_back(fieldTypeOf(source.declaredType(f)));
        }
        while (source.hasRecord()) {
            ResultRow& row = page.rows.emplace_back();
            for (int f = 0; f < shown; ++f) {
                row.cells[f] = cellText(types[f], source.field(f));
            }
            if (onAddRow) {
                onAddRow(page.rows, static_cast<int>(page.rows.size()) - 1);
            }
            source.advance();
        }
    } catch (...) {
        page.failure = std::current_exception();
    }
    return page;
}

} // namespace kalivor::results

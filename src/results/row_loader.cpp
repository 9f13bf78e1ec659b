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
            // A row joins the page whole or not at all: a cell that cannot
            // be read (no memory for it) leaves no row with an empty cell.
            ResultRow row;
            for (int f = 0; f < shown; ++f) {
                row.cells[f] = cellText(types[f], source.field(f));
            }
            page.rows.push_back(std::move(row));
            if (onAddRow) {
                try {
                    onAddRow(page.rows, static_cast<int>(page.rows.size()) - 1);
                } catch (...) {
                    page.rows.pop_back();
                    throw;
                }
            }
            source.advance();
        }
    } catch (...) {
        page.failure = std::current_exception();
    }
    return page;
}

} // namespace kalivor::results

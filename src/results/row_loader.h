#pragma once

#include "results/record_source.h"
#include "results/result_rows.h"

#include <exception>
#include <functional>

namespace kalivor::results {

struct LoadedPage {
    ResultRows rows;
    // Set when the engine failed part-way: `rows` holds what came before.
    std::exception_ptr failure;
};

// Called once per row, in order, after the row's cells are filled.
using AddRowHandler = std::function<void(ResultRows& rows, int index)>;

// Reads every record of the source into rows: field i into column i for the
// first three fields, each by its declared type.
LoadedPage loadRows(RecordSource& source, const AddRowHandler& onAddRow);

} // namespace kalivor::results

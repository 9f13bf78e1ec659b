#pragma once

#include "results/result_rows.h"

#include <string>
#include <string_view>

// The text file that Save hands to the viewer: a byte-order mark, then one
// line per row with the cells separated by commas, all in UTF-16LE.
namespace kalivor::results {

// One cell as it appears in a line: double quotes doubled, CR written as "|",
// LF left out; enclosed in double quotes when the text held "," or a quote.
std::u16string encodeExportCell(std::u16string_view cell);

// The file's bytes: FF FE, then for every row (in the order given) its cells
// in column-list order, "," between them and CR LF after the last.
std::string encodeExport(const ResultRows& rows);

} // namespace kalivor::results

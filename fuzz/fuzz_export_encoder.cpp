// The Save file's encoder. Input: UTF-16LE units; U+FFFF ends a cell and
// U+FFFE a row, so rows of any cells reach the encoder. The file is read back
// by an independent parser and every cell must come back as it was written.
#include "fuzz_checks.h"
#include "results/export_encoder.h"

#include <cstddef>
#include <cstdint>

using namespace kalivor;

namespace {

results::ResultRows rowsOf(const std::uint8_t* data, std::size_t size) {
    results::ResultRows rows(1);
    std::size_t column = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFE) {
            rows.emplace_back();
            column = 0;
        } else if (unit == 0xFFFF) {
            column = (column + 1) % results::kColumnCount;
        } else {
            rows.back().cells[column].push_back(unit);
        }
    }
    return rows;
}

// What a cell's text becomes in the file, before quoting: CR shown as "|", LF gone.
std::u16string written(const std::u16string& cell) {
    std::u16string text;
    for (char16_t unit : cell) {
        if (unit == u'\r') {
            text.push_back(u'|');
        } else if (unit != u'\n') {
            text.push_back(unit);
        }
    }
    return text;
}

bool needsQuotes(const std::u16string& cell) {
    return cell.find_first_of(u",\"") != std::u16string::npos;
}

std::u16string unitsOf(const std::string& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                              (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
    }
    return units;
}

// Reads one cell at `pos` and moves past it; checks the quoting it finds.
std::u16string readCell(const std::u16string& file, std::size_t& pos, bool& quoted) {
    std::u16string cell;
    quoted = pos < file.size() && file[pos] == u'"';
    if (!quoted) {
        while (pos < file.size() && file[pos] != u',' && file[pos] != u'\r') {
            FUZZ_CHECK(file[pos] != u'"' && file[pos] != u'\n');
            cell.push_back(file[pos++]);
        }
        return cell;
    }
    ++pos;
    for (;;) {
        FUZZ_CHECK(pos < file.size());
        if (file[pos] == u'"') {
            if (pos + 1 < file.size() && file[pos + 1] == u'"') {
                cell.push_back(u'"');
                pos += 2;
                continue;
            }
            ++pos;
            return cell;
        }
        FUZZ_CHECK(file[pos] != u'\r' && file[pos] != u'\n');
        cell.push_back(file[pos++]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const results::ResultRows rows = rowsOf(data, size);
    const std::string bytes = results::encodeExport(rows);
    FUZZ_CHECK(bytes.size() % 2 == 0);
    FUZZ_CHECK(bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE');
    const std::u16string file = unitsOf(bytes.substr(2));

    std::size_t pos = 0;
    for (const results::ResultRow& row : rows) {
        for (int c = 0; c < results::kColumnCount; ++c) {
            bool quoted = false;
            const std::u16string cell = readCell(file, pos, quoted);
            FUZZ_CHECK(cell == written(row.cells[c]));
            FUZZ_CHECK(quoted == needsQuotes(row.cells[c]));
            const char16_t* expected = c + 1 < results::kColumnCount ? u"," : u"\r\n";
            const std::u16string_view end(expected);
            FUZZ_CHECK(file.compare(pos, end.size(), end) == 0);
            pos += end.size();
        }
    }
    FUZZ_CHECK(pos == file.size());
    return 0;
}

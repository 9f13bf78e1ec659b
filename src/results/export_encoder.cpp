/*
 * Builds the whole export in memory as one byte string. encodeExportCell works on UTF-16 units and
 * settles quoting and line breaks; encodeExport adds separators and line ends and splits every
 * unit into two bytes.
 */
#include "results/export_encoder.h"

namespace kalivor::results {
namespace {

constexpr char16_t kByteOrderMark = u'\uFEFF';
constexpr char16_t kSeparator = u',';
constexpr char16_t kQuote = u'"';
constexpr char16_t kLineBreakReplacement = u'|';
constexpr std::u16string_view kLineEnd = u"\r\n";

void appendLittleEndian(std::string& bytes, char16_t unit) {
    // The low byte goes first, whatever the machine's own byte order: U+FEFF becomes FF FE.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
}

void appendLittleEndian(std::string& bytes, std::u16string_view units) {
    for (const char16_t unit : units) {
        appendLittleEndian(bytes, unit);
    }
}

} // namespace

std::u16string encodeExportCell(std::u16string_view cell) {
    // Decided on the original text, before quotes are doubled: a"b becomes "a""b". A line break
    // alone does not enclose the cell, since none remains in the output.
    const bool enclose = cell.find_first_of(u",\"") != std::u16string_view::npos;
    std::u16string encoded;
    encoded.reserve(cell.size() + 2);
    if (enclose) {
        encoded += kQuote;
    }
    for (const char16_t unit : cell) {
        switch (unit) {
        case kQuote:
            encoded += kQuote;
            encoded += kQuote;
            break;
        // With LF dropped below, a CR LF pair yields a single "|", and a lone LF leaves nothing.
        case u'\r':
            encoded += kLineBreakReplacement;
            break;
        case u'\n':
            break;
        default:
            encoded += unit;
        }
    }
    if (enclose) {
        encoded += kQuote;
    }
    return encoded;
}

std::string encodeExport(const ResultRows& rows) {
    std::string bytes;
    appendLittleEndian(bytes, kByteOrderMark);
    for (const ResultRow& row : rows) {
        for (int column = 0; column < kColumnCount; ++column) {
            if (column > 0) {
                appendLittleEndian(bytes, kSeparator);
            }
            appendLittleEndian(bytes, encodeExportCell(row.cells[column]));
        }
        appendLittleEndian(bytes, kLineEnd);
    }
    return bytes;
}

} // namespace kalivor::results

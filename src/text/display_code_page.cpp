/*
 * Converts between UTF-16 and single bytes by table lookup, with the tables worked out at compile
 * time. kHighHalf turns a high byte into its unit, and kByteFor, built by inverting it, turns a
 * unit back into a byte. The conversions that can shorten the text fill a buffer as long as the
 * input and cut it to what was written. Upper-casing works on the bytes through a table of its
 * own.
 */
#include "text/display_code_page.h"

#include "text/display_utf8_rule.h"
#include "text/utf16.h"

#include <array>
#include <cstdint>

namespace kalivor::text {
namespace {

// Bytes 0x80..0xFF; 0x98 is unassigned and kept as U+0098.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

// Lower-case letters of the high half and their capitals.
constexpr std::array<std::pair<uint8_t, uint8_t>, 15> kCyrillicCapitals = {{
    {0x90, 0x80}, // ђ Ђ
    {0x83, 0x81}, // ѓ Ѓ
    {0x9A, 0x8A}, // љ Љ
    {0x9C, 0x8C}, // њ Њ
    {0x9D, 0x8D}, // ќ Ќ
    {0x9E, 0x8E}, // ћ Ћ
    {0x9F, 0x8F}, // џ Џ
    {0xA2, 0xA1}, // ў Ў
    {0xBC, 0xA3}, // ј Ј
    {0xB4, 0xA5}, // ґ Ґ
    {0xB8, 0xA8}, // ё Ё
    {0xBA, 0xAA}, // є Є
    {0xBF, 0xAF}, // ї Ї
    {0xB3, 0xB2}, // і І
    {0xBE, 0xBD}, // ѕ Ѕ
}};

// Starts from the identity, so bytes that are not lower-case letters map to themselves; the loops
// that overwrite the letters must come after it.
constexpr std::array<uint8_t, 256> makeUpperTable() {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<uint8_t>(b);
    }
    for (int b = 'a'; b <= 'z'; ++b) {
        table[b] = static_cast<uint8_t>(b - 'a' + 'A');
    }
    // These letters lie 0x20 above their capitals: 0xE0 becomes 0xC0.
    for (int b = 0xE0; b <= 0xFF; ++b) {
        table[b] = static_cast<uint8_t>(b - 0x20);
    }
    // The remaining letters keep no fixed distance: 0xB8 goes down 0x10 to 0xA8, but 0xB3 goes
    // down 1 to 0xB2.
    for (auto [lower, upper] : kCyrillicCapitals) {
        table[lower] = upper;
    }
    return table;
}

constexpr std::array<uint8_t, 256> kUpper = makeUpperTable();

// Units not written here stay 0, which is also the entry of NUL, so a caller that must tell the
// two apart tests the unit for NUL first.
constexpr std::array<uint8_t, 0x10000> makeByteTable() {
    std::array<uint8_t, 0x10000> table{};
    for (unsigned unit = 1; unit < 0x80; ++unit) {
        table[unit] = static_cast<uint8_t>(unit);
    }
    // Inverts kHighHalf: its entry 0x40 is U+0410, so table[0x0410] becomes 0xC0. This relies on
    // no unit appearing twice there.
    for (unsigned i = 0; i < kHighHalf.size(); ++i) {
        table[kHighHalf[i]] = static_cast<uint8_t>(0x80 + i);
    }
    return table;
}

// The code page's byte for each UTF-16 unit, 0 for a unit it lacks (and NUL).
constexpr std::array<uint8_t, 0x10000> kByteFor = makeByteTable();

uint8_t byteFor(char16_t unit) {
    return kByteFor[unit];
}

} // namespace

std::u16string fromCodePage(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed; without the cast a high byte could be negative and pass the
        // test for being below 0x80.
        const auto byte = static_cast<uint8_t>(bytes[i]);
        text[i] = byte < 0x80 ? char16_t(byte) : kHighHalf[byte - 0x80];
    }
    return text;
}

std::string toCodePage(std::u16string_view text) {
    std::string bytes(text.size(), '\0');
    char* out = bytes.data();
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == 0) {
            *out++ = '\0';
            continue;
        }
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            ++i; // one character, one substitute
        }
        const uint8_t byte = byteFor(unit);
        *out++ = byte != 0 ? static_cast<char>(byte) : kSubstitute;
    }
    bytes.resize(static_cast<size_t>(out - bytes.data()));
    return bytes;
}

std::u16string codePageCharacters(std::u16string_view text) {
    std::u16string kept(text.size(), u'\0');
    char16_t* out = kept.data();
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == 0 || byteFor(unit) != 0) {
            *out++ = unit;
            continue;
        }
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            ++i;
        }
        *out++ = char16_t(kSubstitute);
    }
    kept.resize(static_cast<size_t>(out - kept.data()));
    return kept;
}

// Takes the units as bytes and decodes those: U+0420 U+0452 stand for 0xD0 0x90, which decode to
// U+0410. A sequence of one to three bytes yields one unit, so the buffer is long enough.
std::u16string displayTextOfCodePageText(std::u16string_view text) {
    std::u16string shown(text.size(), u'\0');
    char16_t* out = shown.data();
    bool substitutedHigh = false; // a pair is one character: one substitute
    const bool decoded = detail::decodeByDisplayRule(
        text.size(), [&](std::size_t i) { return byteFor(text[i]); },
        [&](char16_t unit) {
            // A pair arrives as two three-byte sequences, the first giving the high half, as ED A0
            // 80 gives U+D800. That half has already written the substitute, so the low half is
            // dropped.
            if (substitutedHigh && isLowSurrogate(unit)) {
                substitutedHigh = false;
                return;
            }
            substitutedHigh = false;
            if (unit == 0 || byteFor(unit) != 0) {
                *out++ = unit;
                return;
            }
            *out++ = char16_t(kSubstitute);
            // Set after a high half alone, so two unrelated missing characters in a row still give
            // two substitutes.
            substitutedHigh = isHighSurrogate(unit);
        });
    if (!decoded) {
        return {};
    }
    shown.resize(static_cast<std::size_t>(out - shown.data()));
    return shown;
}

char upperCase(char byte) {
    // The unsigned index keeps bytes from 0x80 up inside the table.
    return static_cast<char>(kUpper[static_cast<uint8_t>(byte)]);
}

std::string upperCase(std::string_view bytes) {
    std::string upper(bytes);
    for (char& byte : upper) {
        byte = upperCase(byte);
    }
    return upper;
}

} // namespace kalivor::text

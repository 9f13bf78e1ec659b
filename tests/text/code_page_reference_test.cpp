// The code page and its upper case checked against references outside the
// project: glibc's iconv tables and glibc's Unicode case mapping.
#include "text/display_code_page.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kalivor::text {
namespace {

constexpr unsigned char kUnassigned = 0x98;

struct ConverterCloser {
    void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, ConverterCloser>;

Converter openConverter(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
        return nullptr;
    }
    return Converter(cd);
}

// The whole input converted, or nothing when iconv rejects any of it.
std::optional<std::string> convert(iconv_t cd, const std::string& input) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = input;
    std::string out(16, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string utf16le(char16_t unit) {
    return {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
}

class GlibcCp1251 : public testing::Test {
protected:
    // Unicode of a byte by glibc's CP1251, if it has one.
    std::optional<char16_t> unicodeOf(unsigned char byte) const {
        const auto out = convert(m_toUnicode.get(), std::string(1, static_cast<char>(byte)));
        if (!out || out->size() != 2) {
            return std::nullopt;
        }
        return static_cast<char16_t>(static_cast<unsigned char>((*out)[0]) |
                                     (static_cast<unsigned char>((*out)[1]) << 8));
    }
    // The byte of a character by glibc's CP1251, if the code page has it.
    std::optional<unsigned char> byteOf(char16_t unit) const {
        const auto out = convert(m_fromUnicode.get(), utf16le(unit));
        if (!out || out->size() != 1) {
            return std::nullopt;
        }
        return static_cast<unsigned char>((*out)[0]);
    }

    Converter m_toUnicode = openConverter("UTF-16LE", "CP1251");
    Converter m_fromUnicode = openConverter("CP1251", "UTF-16LE");
};

TEST_F(GlibcCp1251, EveryAssignedByteStandsForTheCharacterIconvGives) {
    ASSERT_TRUE(m_toUnicode && m_fromUnicode);
    for (int b = 0; b < 256; ++b) {
        if (b == kUnassigned) {
            continue;
        }
        const auto byte = static_cast<unsigned char>(b);
        const auto expected = unicodeOf(byte);
        ASSERT_TRUE(expected.has_value()) << "byte " << b;
        EXPECT_EQ(fromCodePage(std::string(1, static_cast<char>(byte))),
                  std::u16string(1, *expected))
            << "byte " << b;
    }
}

// Every UTF-16 unit outside the surrogates: a character iconv can write in
// CP1251 gets that byte, any other becomes the substitute.
TEST_F(GlibcCp1251, EveryCharacterIsWrittenAsIconvWritesItOrAsTheSubstitute) {
    ASSERT_TRUE(m_toUnicode && m_fromUnicode);
    int assigned = 0;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) {
            continue;
        }
        const auto unit = static_cast<char16_t>(u);
        const std::string ours = toCodePage(std::u16string(1, unit));
        ASSERT_EQ(ours.size(), 1u) << "U+" << std::hex << u;
        if (const auto byte = byteOf(unit)) {
            ++assigned;
            EXPECT_EQ(static_cast<unsigned char>(ours[0]), *byte) << "U+" << std::hex << u;
        } else if (unit != u'\u0098') { // kept as byte 0x98 so that bytes survive the cell
            EXPECT_EQ(ours[0], kSubstitute) << "U+" << std::hex << u;
        }
    }
    EXPECT_EQ(assigned, 255); // one character for each byte but 0x98
}

// The capitals of the Russian Windows-1251 rules, derived apart from the
// project's table: a byte's character by iconv, its capital by the Unicode
// case mapping of glibc's C.UTF-8 locale when it is a letter, and back by
// iconv. A capital the code page lacks (µ's is Greek) leaves the byte as it
// is; so do non-letters and the unassigned 0x98.
TEST_F(GlibcCp1251, UpperCaseOfEveryByteFollowsTheUnicodeCapitalsWithinTheCodePage) {
    ASSERT_TRUE(m_toUnicode && m_fromUnicode);
    const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    ASSERT_NE(unicode, locale_t{}) << "the C.UTF-8 locale is missing";
    int changed = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        unsigned char expected = byte;
        if (const auto character = unicodeOf(byte); character && iswalpha_l(*character, unicode)) {
            const auto capital = static_cast<char16_t>(towupper_l(*character, unicode));
            expected = byteOf(capital).value_or(byte);
        }
        changed += expected != byte;
        EXPECT_EQ(static_cast<unsigned char>(upperCase(static_cast<char>(byte))), expected)
            << "byte 0x" << std::hex << b;
    }
    freelocale(unicode);
    // a-z, а-я and the fifteen other small Cyrillic letters.
    EXPECT_EQ(changed, 26 + 32 + 15);
}

} // namespace
} // namespace kalivor::text

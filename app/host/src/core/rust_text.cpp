// Texts written the way the bridge's JSON reader and the task runtime word them: a string
// quoted with escapes, and a floating-point number in its shortest round-trip form.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "sorvane_host/command.hpp"

namespace sorvane_host {
namespace {

// Inclusive bounds of a code point range, as both tables below use them.
struct Range {
    char32_t lo;
    char32_t hi;
};

// Characters shown as \u{hex} instead of themselves: controls, format characters, separators
// other than the plain space, private-use planes and non-characters.
constexpr Range kUnprintable[] = {
    {0x00, 0x1F},       {0x7F, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},
    {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},
    {0x8E2, 0x8E2},     {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// Combining marks that extend the character before them; escaped so that they stay visible.
constexpr Range kGraphemeExtend[] = {
    {0x300, 0x36F},   {0x483, 0x489},     {0x591, 0x5BD},   {0x5BF, 0x5BF},   {0x5C1, 0x5C2},
    {0x5C4, 0x5C5},   {0x5C7, 0x5C7},     {0x610, 0x61A},   {0x64B, 0x65F},   {0x670, 0x670},
    {0x6D6, 0x6DC},   {0x6DF, 0x6E4},     {0x6E7, 0x6E8},   {0x6EA, 0x6ED},   {0xE31, 0xE31},
    {0xE34, 0xE3A},   {0xE47, 0xE4E},     {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C},
    {0x20D0, 0x20F0}, {0x302A, 0x302F},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFF9E, 0xFF9F}, {0xE0100, 0xE01EF},
};

// Linear scan; a code point matches when it lies within any range, both ends included.
template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

// Decodes one UTF-8 sequence at `pos`; an ill-formed one gives U+FFFD and consumes the
// maximal subpart (at least one byte).
char32_t decode(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t c = 0;
    // The same second-byte bounds that well-formed UTF-8 requires: E0 and F0 exclude overlong
    // forms, ED excludes surrogates and F4 caps the value at U+10FFFF; later bytes need only fall
    // within 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // A failing continuation byte is not consumed: pos is left on it so the next call reads it as
    // a new lead; e.g. E2 28 gives U+FFFD for E2 alone and then "(". A text cut short leaves pos
    // at its end.
    std::size_t i = pos + 1;
    for (int k = 1; k < len; ++k, ++i) {
        if (i >= s.size()) {
            pos = i;
            return 0xFFFD;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            pos = i;
            return 0xFFFD;
        }
        // Each continuation byte adds six payload bits below those already taken from the lead
        // byte.
        c = (c << 6) | (b & 0x3F);
    }
    pos = i;
    return c;
}

// Takes a scalar value no higher than U+10FFFF, the most decode can yield, and writes its 1 to 4
// byte form.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_hex_escape(std::string& out, char32_t c) {
    std::array<char, 8> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<std::uint32_t>(c), 16);
    (void)ec;
    out += "\\u{";
    out.append(buf.data(), end);
    out += '}';
}

}  // namespace

// Ill-formed bytes arrive as U+FFFD, which lies in neither table, so they show as the replacement
// character itself rather than as an escape. The reserve covers only the two quotes; escapes grow
// the string past it.
std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode(text, pos);
        // These six get short escapes; `continue` here continues the while loop and skips the
        // range checks. A single quote is left unescaped.
        switch (c) {
            case U'\0':
                out += "\\0";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        if (in_ranges(kGraphemeExtend, c) || in_ranges(kUnprintable, c)) {
            append_hex_escape(out, c);
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string shortest_float(double v) {
    // The shortest digits that read back as `v`, as "d.ddde±x"; rearranged below into plain
    // notation for decimal exponents from -5 to 15 and into "d.ddde{x}" outside that span.
    std::array<char, 64> buf{};
    // Scientific format without a precision gives the shortest digits that read back as the same
    // value.
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    if (sci.starts_with('-')) {
        out += '-';
        sci.remove_prefix(1);
    }
    // The sign was split off above, so negative infinity gives "-inf"; a NaN of either sign gives
    // "NaN" with no sign.
    if (sci == "inf") return out + "inf";
    if (sci == "nan") return "NaN";
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    // The exponent carries its sign and padding, such as "+03" or "-07", which atoi reads as 3 and
    // -7.
    const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // Both zeros reach this, giving "0.0" and "-0.0".
    if (digits == "0") return out + "0.0";
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;   // 10^(kk-1) <= |v| < 10^kk
    const int k = kk - length;  // |v| = digits * 10^k
    // Whole numbers of up to 16 integer digits: e.g. 100.0 is "1e+02", digits "1", kk 3, k 2,
    // giving "100.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace sorvane_host

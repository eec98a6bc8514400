// Value descriptions for error texts: quoting (character properties from ICU), the shortest
// decimal form of a double, the names of JSON values and the text of a system error number.
#include "sorvane_value_text/value_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace sorvane_value_text {
namespace {

using json = nlohmann::json;

// Whether a character is written as \u{hex} rather than as itself: combining marks, so that
// they do not merge into the quote or the character before them, and every character that
// does not print.
bool escaped(UChar32 c) {
    if (c < 0x80) return c < 0x20 || c == 0x7F;  // ASCII: controls only
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:         // Cc
        case U_FORMAT_CHAR:          // Cf
        case U_SURROGATE:            // Cs
        case U_PRIVATE_USE_CHAR:     // Co
        case U_UNASSIGNED:           // Cn
        case U_LINE_SEPARATOR:       // Zl
        case U_PARAGRAPH_SEPARATOR:  // Zp
        case U_SPACE_SEPARATOR:      // Zs (the plain space is ASCII, handled above)
            return true;
        default:
            return false;
    }
}

void append_hex_escape(std::string& out, UChar32 c) {
    std::array<char, 8> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<std::uint32_t>(c), 16);
    (void)ec;  // eight hexadecimal digits always fit
    out += "\\u{";
    out.append(buf.data(), end);
    out += '}';
}

std::string named(std::string_view kind, std::string_view value) {
    std::string out(kind);
    out += " `";
    out += value;
    out += '`';
    return out;
}

std::string framed(std::string_view what, const json& found, std::string_view expected) {
    std::string out(what);
    out += ": ";
    out += unexpected(found);
    out += ", expected ";
    out += expected;
    return out;
}

}  // namespace

std::string quote(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::string out;
    out.reserve(length + 2);
    out += '"';
    std::size_t i = 0;
    while (i < length) {
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);  // c < 0: an ill-formed sequence (its maximal subpart)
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
        if (c < 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD, which prints
        } else if (escaped(c)) {
            append_hex_escape(out, c);
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string shortest(double v) {
    // The shortest digits that read back as `v`, as "d.ddde±x"; laid out below in plain
    // notation for decimal exponents from -5 to 15 and as "d.ddde{x}" outside that span.
    std::array<char, 64> buf{};
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    if (sci.starts_with('-')) {
        out += '-';
        sci.remove_prefix(1);
    }
    if (sci == "inf") return out + "inf";
    if (sci == "nan") return "NaN";
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    if (digits == "0") return out + "0.0";
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;   // 10^(kk-1) <= |v| < 10^kk
    const int k = kk - length;  // |v| = digits * 10^k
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

std::string unexpected(const json& found) {
    switch (found.type()) {
        case json::value_t::boolean:
            return named("boolean", found.get<bool>() ? "true" : "false");
        case json::value_t::number_unsigned:
            return named("integer", std::to_string(found.get<std::uint64_t>()));
        case json::value_t::number_integer:
            return named("integer", std::to_string(found.get<std::int64_t>()));
        case json::value_t::number_float:
            return named("floating point", shortest(found.get<double>()));
        case json::value_t::string:
            return "string " + quote(found.get_ref<const std::string&>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::null:
        case json::value_t::discarded:  // what a failed parse leaves: no value at all
            break;
    }
    return "null";
}

std::string invalid_type(const json& found, std::string_view expected) {
    return framed("invalid type", found, expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
    return framed("invalid value", found, expected);
}

namespace {
// strerror_r comes in two flavours: GNU's returns the text (maybe not in the buffer), the
// POSIX one (macOS) fills the buffer and returns a status. Overloads pick the right reading.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) {
    return gnu_result;
}
[[maybe_unused]] const char* pick(int posix_status, const char* buf) {
    return posix_status == 0 ? buf : "Unknown error";
}
}  // namespace

std::string os_error(int code) {
    char buf[256] = {};
    const char* description = pick(strerror_r(code, buf, sizeof buf), buf);
    return std::string(description) + " (os error " + std::to_string(code) + ")";
}

std::string unicode_version() {
    UVersionInfo version{};
    u_getUnicodeVersion(version);
    // "15.0" rather than "15.0.0.0": the major and minor parts name a Unicode release.
    return std::to_string(version[0]) + "." + std::to_string(version[1]);
}

}  // namespace sorvane_value_text

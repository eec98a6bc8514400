// The size text: decimal units (base 1000), one decimal, decimal comma.
#include "sorvane_core/fmt.hpp"

#include <array>
#include <charconv>
#include <string>

namespace sorvane_core::fmt {

std::string bytes(std::uint64_t n) {
    static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
    if (n < 1000) return std::to_string(n) + " B";
    double v = static_cast<double>(n) / 1000.0;
    std::size_t unit = 1;
    while (v >= 1000.0 && unit + 1 < kUnits.size()) {
        v /= 1000.0;
        ++unit;
    }
    // to_chars with a precision rounds the exact binary value of v to the nearest tenth, ties to
    // even, independent of the C locale (unlike printf, which follows LC_NUMERIC).
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    std::string out(buf, res.ptr);
    for (char& c : out) {
        if (c == '.') c = ',';
    }
    out += ' ';
    out += kUnits[unit];
    return out;
}

}  // namespace sorvane_core::fmt

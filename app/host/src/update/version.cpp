/*
 * Parses and orders semantic versions. parse_version reads major.minor.patch, then an optional
 * pre-release after "-" and build metadata after "+", consuming the view through number and
 * identifiers and reporting the first character that does not fit. compare orders by the three
 * numbers, then by pre-release identifiers, then by build metadata under a rule of its own, so two
 * versions that differ only in build metadata do not compare equal. text rebuilds the string from
 * the parsed parts.
 */
#include "version.hpp"

#include <algorithm>
#include <limits>

namespace sorvane_host::update {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_digit);
}

std::string describe(std::string_view rest) {
    if (rest.empty()) return "end of input";
    return "character '" + std::string(1, rest.front()) + "'";
}

// One numeric component at the front of `s`, consumed.
std::expected<std::uint64_t, std::string> number(std::string_view& s, const char* what) {
    // Digits are counted first; "01" is refused and "0" is accepted.
    std::size_t n = 0;
    while (n < s.size() && is_digit(s[n])) ++n;
    if (n == 0) return std::unexpected("unexpected " + describe(s) + " while parsing " + what);
    if (n > 1 && s[0] == '0')
        return std::unexpected(std::string("invalid leading zero in ") + what);
    // v * 10 + d fits exactly when v <= (max - d) / 10, so overflow is refused before it happens.
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto d = static_cast<std::uint64_t>(s[i] - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::unexpected(std::string("value of ") + what + " is too large");
        v = v * 10 + d;
    }
    s.remove_prefix(n);
    return v;
}

// Dot-separated identifiers up to `stop` (or the end), consumed.
std::expected<std::vector<std::string>, std::string> identifiers(std::string_view& s, char stop,
                                                                 bool pre_release) {
    // The only difference between the two kinds is the leading-zero rule below.
    const char* what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    for (;;) {
        std::size_t n = 0;
        while (n < s.size() && is_ident_char(s[n])) ++n;
        // An empty segment, as in "1.0.0-a..b", "1.0.0-" or "1.0.0-a.", is refused with its own
        // message.
        if (n == 0) {
            if (s.empty() || s.front() == '.' || s.front() == stop)
                return std::unexpected(std::string("empty identifier segment in ") + what);
            return std::unexpected("unexpected " + describe(s) + " while parsing " + what);
        }
        const std::string_view id = s.substr(0, n);
        // Only all-digit pre-release identifiers may not start with zero: "01" fails, "0a" and
        // "alpha-01" pass; build metadata accepts "01".
        if (pre_release && n > 1 && id[0] == '0' && all_digits(id))
            return std::unexpected(std::string("invalid leading zero in ") + what);
        out.emplace_back(id);
        s.remove_prefix(n);
        // The stop character is left in s for parse_version to consume.
        if (s.empty() || s.front() == stop) return out;
        if (s.front() != '.')
            return std::unexpected("unexpected " + describe(s) + " while parsing " + what);
        s.remove_prefix(1);
    }
}

// Numeric identifiers without leading zeros compare by length, then by digits.
int compare_numeric(std::string_view a, std::string_view b) {
    // Example: "9" against "10": length 1 < 2, so -1 without looking at the digits.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_text(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Identifiers compare pairwise until one differs; if one list is a prefix of the other, the
// shorter ranks lower: "alpha" < "alpha.1".
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A version without a pre-release ranks above the same version with one.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        int c;
        if (an && bn) {
            c = compare_numeric(a[i], b[i]);
        } else if (an != bn) {
            c = an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else {
            c = compare_text(a[i], b[i]);
        }
        if (c != 0) return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Build metadata: none ranks lowest; then identifier by identifier, numeric ones by value
// (leading zeros allowed: 0 < 00 < 1 < 01), numeric below alphanumeric, the shorter list below.
int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        if (an != bn) return an ? -1 : 1;
        int c;
        if (an) {
            const std::string_view av =
                std::string_view(a[i]).substr(std::min(a[i].find_first_not_of('0'), a[i].size()));
            const std::string_view bv =
                std::string_view(b[i]).substr(std::min(b[i].find_first_not_of('0'), b[i].size()));
            c = compare_numeric(av, bv);
            // Equal values fall back to length: "007" against "7" compares 7 with 7, then 3 > 1
            // gives 1. "007" against "10" gives -1 by value.
            if (c == 0 && a[i].size() != b[i].size()) c = a[i].size() < b[i].size() ? -1 : 1;
        } else {
            c = compare_text(a[i], b[i]);
        }
        if (c != 0) return c;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Example: 1, 2, 3 with pre {"rc","1"} and build {"b5"} gives "1.2.3-rc.1+b5".
std::string Version::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::expected<Version, std::string> parse_version(std::string_view s) {
    // An empty string gets its own message instead of the one number would give.
    if (s.empty()) return std::unexpected("empty string, expected a semver version");
    Version v;
    auto major = number(s, "major version number");
    if (!major) return std::unexpected(major.error());
    v.major = *major;
    if (s.empty() || s.front() != '.')
        return std::unexpected("unexpected " + describe(s) + " after major version number");
    s.remove_prefix(1);
    auto minor = number(s, "minor version number");
    if (!minor) return std::unexpected(minor.error());
    v.minor = *minor;
    if (s.empty() || s.front() != '.')
        return std::unexpected("unexpected " + describe(s) + " after minor version number");
    s.remove_prefix(1);
    auto patch = number(s, "patch version number");
    if (!patch) return std::unexpected(patch.error());
    v.patch = *patch;
    // A pre-release is read only directly after the patch number and ends at "+" or the end.
    if (!s.empty() && s.front() == '-') {
        s.remove_prefix(1);
        auto pre = identifiers(s, '+', true);
        if (!pre) return std::unexpected(pre.error());
        v.pre = std::move(*pre);
    }
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        auto build = identifiers(s, '\0', false);
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
    }
    if (!s.empty())
        return std::unexpected("unexpected " + describe(s) + " after patch version number");
    return v;
}

std::expected<Version, std::string> parse_published_version(std::string_view text) {
    // Any number of leading "v" characters are dropped: "vv1.0.0" parses as "1.0.0"; a text of
    // only "v"s parses as empty and is refused.
    const auto start = text.find_first_not_of('v');
    return parse_version(start == std::string_view::npos ? std::string_view{} : text.substr(start));
}

// Returns -1, 0 or 1; the numbers decide first, and build metadata only when all else is equal.
int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (const int c = compare_pre(a.pre, b.pre); c != 0) return c;
    return compare_build(a.build, b.build);
}

}  // namespace sorvane_host::update

/*
 * Parses RFC 3339 date-times into DateTime and prints them back. parse_rfc3339 runs one Reader
 * through five steps in order: year, month and day with the T, time, fraction, and offset. Each
 * step consumes its part and fills d. Trailing characters are then refused, and a second of 60 is
 * settled last, because that needs the offset. date_text prints the fields with the offset as
 * hours, minutes and seconds.
 */
#include "release_date.hpp"

#include <algorithm>
#include <cstdio>

namespace sorvane_host::update {
namespace {

bool leap_year(std::int64_t y) {
    // The Gregorian rule: 2000 is a leap year, 1900 is not. Negative years work, since a multiple
    // gives remainder 0.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, which read_month_day checks first. The year is read before this
    // call, so February follows it.
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Exactly `n` digits as a number.
    std::expected<std::int64_t, std::string> digits(std::size_t n, const char* component) {
        // The text is consumed only when all n characters are digits. A short or non-digit text
        // leaves it as it was.
        if (s_.size() < n) return std::unexpected(invalid(component));
        std::int64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (s_[i] < '0' || s_[i] > '9') return std::unexpected(invalid(component));
            v = v * 10 + (s_[i] - '0');
        }
        s_.remove_prefix(n);
        return v;
    }

    // Counts without consuming, so the caller can choose a length for digits().
    std::size_t count_digits() const {
        std::size_t n = 0;
        while (n < s_.size() && s_[n] >= '0' && s_[n] <= '9') ++n;
        return n;
    }

    bool take(char c) {
        if (s_.empty() || s_.front() != c) return false;
        s_.remove_prefix(1);
        return true;
    }

    // `which` receives the matched character, for the sign of a year or an offset.
    bool take_any(std::string_view chars, char* which = nullptr) {
        if (s_.empty() || chars.find(s_.front()) == std::string_view::npos) return false;
        if (which != nullptr) *which = s_.front();
        s_.remove_prefix(1);
        return true;
    }

    bool empty() const { return s_.empty(); }

    static std::string invalid(const char* component) {
        return std::string("the '") + component + "' component could not be parsed";
    }

  private:
    std::string_view s_;
};

std::string out_of_range(const char* component) {
    return std::string("the '") + component + "' component is out of range";
}

std::string two(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", v);
    return buf;
}

// A step of the reading: nothing, or the text of the fault.
using Step = std::expected<void, std::string>;

const char* const kLiteral = "a character literal was not valid";

// The year: four digits, or a sign and four to six.
Step read_year(Reader& r, DateTime& d) {
    char sign = 0;
    // A signed year takes 4 to 6 digits, an unsigned one exactly 4: "+012345" gives 12345 and
    // "-0044" gives -44.
    if (r.take_any("+-", &sign)) {
        const std::size_t n = r.count_digits();
        if (n < 4 || n > 6) return std::unexpected(Reader::invalid("year"));
        auto y = r.digits(n, "year");
        if (!y) return std::unexpected(y.error());
        d.year = sign == '-' ? -*y : *y;
    } else {
        auto y = r.digits(4, "year");
        if (!y) return std::unexpected(y.error());
        d.year = *y;
    }
    return {};
}

// "-MM-DD" after the year, and the "T" that ends the date.
Step read_month_day(Reader& r, DateTime& d) {
    if (!r.take('-')) return std::unexpected(kLiteral);
    auto month = r.digits(2, "month");
    if (!month) return std::unexpected(month.error());
    if (*month < 1 || *month > 12) return std::unexpected(out_of_range("month"));
    d.month = static_cast<unsigned>(*month);
    if (!r.take('-')) return std::unexpected(kLiteral);
    auto day = r.digits(2, "day");
    if (!day) return std::unexpected(day.error());
    if (*day < 1 || *day > days_in_month(d.year, d.month))
        return std::unexpected(out_of_range("day"));
    d.day = static_cast<unsigned>(*day);
    // Only T or t separates date and time; a space is refused as an invalid literal.
    if (!r.take_any("Tt")) return std::unexpected(kLiteral);
    return {};
}

// "HH:MM:SS" (a second of 60 is checked once the offset is known).
Step read_time(Reader& r, DateTime& d) {
    auto hour = r.digits(2, "hour");
    if (!hour) return std::unexpected(hour.error());
    if (*hour > 23) return std::unexpected(out_of_range("hour"));
    if (!r.take(':')) return std::unexpected(kLiteral);
    auto minute = r.digits(2, "minute");
    if (!minute) return std::unexpected(minute.error());
    if (*minute > 59) return std::unexpected(out_of_range("minute"));
    if (!r.take(':')) return std::unexpected(kLiteral);
    auto second = r.digits(2, "second");
    if (!second) return std::unexpected(second.error());
    // 60 passes here; settle_leap_second accepts it only at 23:59 UTC.
    if (*second > 60) return std::unexpected(out_of_range("second"));
    // The fields are stored only after all three are checked.
    d.hour = static_cast<unsigned>(*hour);
    d.minute = static_cast<unsigned>(*minute);
    d.second = static_cast<unsigned>(*second);
    return {};
}

// An optional ".fraction" of a second, kept to nanoseconds.
Step read_fraction(Reader& r, DateTime& d) {
    if (!r.take('.')) return {};
    const std::size_t n = r.count_digits();
    if (n == 0) return std::unexpected(Reader::invalid("subsecond"));
    // Up to nine digits are read and scaled. ".5" has n=1, so 5 becomes 500000000. In
    // ".123456789012" the first nine digits give 123456789, and the other three are consumed
    // below.
    auto frac = r.digits(std::min<std::size_t>(n, 9), "subsecond");
    if (!frac) return std::unexpected(frac.error());
    std::int64_t nanos = *frac;
    for (std::size_t i = n; i < 9; ++i) nanos *= 10;
    d.nanosecond = static_cast<std::uint32_t>(nanos);
    // Digits beyond nanoseconds are cut.
    if (n > 9 && !r.digits(n - 9, "subsecond"))
        return std::unexpected(Reader::invalid("subsecond"));
    return {};
}

// "Z", or "+HH:MM" / "-HH:MM".
Step read_offset(Reader& r, DateTime& d) {
    char off = 0;
    if (r.take_any("Zz")) {
        d.offset_seconds = 0;
        return {};
    }
    // Text that is neither Z nor a sign is reported as the offset hour.
    if (!r.take_any("+-", &off)) return std::unexpected(Reader::invalid("offset hour"));
    auto oh = r.digits(2, "offset hour");
    if (!oh) return std::unexpected(oh.error());
    if (*oh > 23) return std::unexpected(out_of_range("offset hour"));
    if (!r.take(':')) return std::unexpected(kLiteral);
    auto om = r.digits(2, "offset minute");
    if (!om) return std::unexpected(om.error());
    if (*om > 59) return std::unexpected(out_of_range("offset minute"));
    // "-05:30" gives 5*3600 + 30*60 = 19800, stored as -19800.
    const auto secs = static_cast<std::int32_t>(*oh * 3600 + *om * 60);
    d.offset_seconds = off == '-' ? -secs : secs;
    return {};
}

// A leap second happens at 23:59:60 UTC only; it is kept as the last instant of 23:59:59.
Step settle_leap_second(DateTime& d) {
    if (d.second != 60) return {};
    // The local minute of the day, minus the offset, wrapped into 0 to 1439. 18:59 at -05:00 gives
    // 1139 + 300 = 1439, which is 23:59 UTC and is accepted.
    const int utc_minutes =
        ((static_cast<int>(d.hour * 60 + d.minute) - d.offset_seconds / 60) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59) return std::unexpected(out_of_range("second"));
    // Stored as 59.999999999, so the fields keep their usual ranges and the leap second itself is
    // not distinguishable.
    d.second = 59;
    d.nanosecond = 999'999'999;
    return {};
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    Reader r(text);
    DateTime d;
    // The order matters, because each step reads where the previous one stopped.
    for (auto step : {read_year, read_month_day, read_time, read_fraction, read_offset}) {
        if (auto done = step(r, d); !done) return std::unexpected(done.error());
    }
    if (!r.empty()) return std::unexpected("unexpected trailing characters");
    if (auto done = settle_leap_second(d); !done) return std::unexpected(done.error());
    return d;
}

std::string date_text(const DateTime& d) {
    std::string out;
    char buf[32];
    // Negative years are printed with "-" and at least four digits (-44 gives "-0044"); years
    // above 9999 get "+".
    if (d.year < 0) {
        std::snprintf(buf, sizeof buf, "-%04lld", static_cast<long long>(-d.year));
    } else if (d.year > 9999) {
        std::snprintf(buf, sizeof buf, "+%lld", static_cast<long long>(d.year));
    } else {
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(d.year));
    }
    out += buf;
    out += "-" + two(d.month) + "-" + two(d.day) + " ";
    // The hour is not zero-padded, unlike the other fields: 7:05:09 prints as "7:05:09".
    out += std::to_string(d.hour) + ":" + two(d.minute) + ":" + two(d.second) + ".";
    std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(d.nanosecond));
    std::string frac = buf;
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    out += frac;
    const std::int32_t off = d.offset_seconds;
    const auto abs_off = static_cast<unsigned>(off < 0 ? -off : off);
    out += off < 0 ? " -" : " +";
    // The offset always prints as a sign with HH:MM:SS; -19800 gives " -05:30:00" and zero gives "
    // +00:00:00".
    out += two(abs_off / 3600) + ":" + two(abs_off / 60 % 60) + ":" + two(abs_off % 60);
    return out;
}

}  // namespace sorvane_host::update

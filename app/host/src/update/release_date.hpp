// A release's publication date: an RFC 3339 date-time, kept with its own offset (not turned
// into UTC), and its display text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sorvane_host::update {

struct DateTime {
    std::int64_t year = 0;
    unsigned month = 1, day = 1;
    unsigned hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;  // east of UTC
};

// "2025-03-01T12:00:00Z", "2025-03-01t12:00:00.25+02:00", ... A fraction beyond nanoseconds is
// cut. A leap second (second 60) is taken as 59.999999999 and only at 23:59 UTC. Years take
// four digits, or a sign and four to six digits (the expanded form, for years above 9999).
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// "2025-03-01 12:00:00.0 +00:00:00": the year with at least four digits ("+" before a year
// above 9999, "-" before a negative one), the hour without a leading zero, the fraction
// without trailing zeros but at least one digit, the offset with its seconds.
std::string date_text(const DateTime& d);

}  // namespace sorvane_host::update

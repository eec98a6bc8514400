// How a value is described inside an error text, the same everywhere: the core's readers of
// stored documents and the host's argument readers and task-failure texts all word an
// unexpected value through these functions.
//
// - A string is shown between double quotes. \0 \t \r \n \" and \\ are written with a
//   backslash; combining marks (Grapheme_Extend) and characters that do not print (general
//   categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than the plain space) as \u{hex}.
//   Bytes that are not UTF-8 become U+FFFD first. The character properties come from ICU at
//   run time, so the escaping follows the Unicode version of the ICU in use (`unicode_version`).
// - A number is written in its shortest decimal form that reads back as the same double:
//   plain notation with at least one digit after the point for magnitudes from 1e-5 up to
//   below 1e16 ("30.0", "0.0001", "123456.789"), scientific notation outside that span with
//   an integral exponent and no plus sign ("1e20", "1.8446744073709552e19", "1e-7").
// - A JSON value found where another was expected is named by its kind, with its value for
//   scalars: "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
//   "string \"x\"", "sequence", "map", "byte array".
// - A system error number is the system's description of it followed by the number:
//   "Permission denied (os error 13)".
//
// Thread-safe: no state.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane_value_text {

// The text between double quotes, escaped as described above.
std::string quote(std::string_view text);

// The shortest decimal form of a double; "NaN", "inf" and "-inf" for the values that have none.
std::string shortest(double v);

// The name of a JSON value found where another was expected.
std::string unexpected(const nlohmann::json& found);

// "invalid type: {unexpected(found)}, expected {expected}": a value of the wrong kind.
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// "invalid value: {unexpected(found)}, expected {expected}": the right kind, out of range.
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// The system's description of an error number followed by the number: "... (os error N)".
std::string os_error(int code);

// The Unicode version whose character properties `quote` applies, e.g. "15.0".
std::string unicode_version();

}  // namespace sorvane_value_text

// The argument readers of a call. Each takes the argument by its key from the call and gives
// the value or the bridge's full refusal text: "invalid args `{key}` for command `{cmd}`:
// {reason}", the reason being "command {cmd} missing required key {key}", "invalid type:
// {found}, expected {expected}" or "invalid value: {found}, expected {expected}" (the found
// value named as sorvane_value_text::unexpected names it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvane_host/call.hpp"

namespace sorvane_host::args {

std::expected<bool, std::string> boolean(const Call& c, std::string_view key);
std::expected<std::string, std::string> string(const Call& c, std::string_view key);
// Absent or null: empty.
std::expected<std::optional<std::string>, std::string> optional_string(const Call& c,
                                                                       std::string_view key);
std::expected<std::vector<std::string>, std::string> string_list(const Call& c,
                                                                 std::string_view key);
// Unsigned pointer-sized integer (negative, fractional or too large is refused).
std::expected<std::uint64_t, std::string> usize(const Call& c, std::string_view key);
// The value under the key, whatever its JSON type, handed to a record reader by the command
// body (which refuses a value of the wrong kind with `invalid_args` and its own reason).
std::expected<nlohmann::json, std::string> object(const Call& c, std::string_view key);

// The pieces the readers are made of, for record readers in command bodies.
// "invalid args `{key}` for command `{c.command}`: {reason}"
std::string invalid_args(const Call& c, std::string_view key, std::string_view reason);
// An unsigned integer no larger than `max`: a negative or too large integer gives "invalid
// value: integer `{n}`, expected {type_name}", anything else (a fraction included) "invalid
// type: ..., expected {type_name}". The reason alone, without the "invalid args" frame.
std::expected<std::uint64_t, std::string> unsigned_value(const nlohmann::json& v, std::uint64_t max,
                                                         std::string_view type_name);

}  // namespace sorvane_host::args

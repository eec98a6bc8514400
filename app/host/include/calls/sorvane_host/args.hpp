// The argument readers of a call. Each takes the argument by its key from the call and gives
// the value or the bridge's full refusal text: "invalid args `{key}` for command `{cmd}`:
// {reason}", the reason being "command {cmd} missing required key {key}", "invalid type:
// {found}, expected {expected}" or "invalid value: {found}, expected {expected}" (the found
// value named as sorvane_value_text::unexpected names it), or "recursion limit exceeded" for
// a member that the message reader left out (Call::deep_args). Arguments that are not an
// object hold no keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvane_host/call.hpp"
#include "sorvane_strict_json/strict_json.hpp"

namespace sorvane_host::args {

std::expected<bool, std::string> boolean(const Call& c, std::string_view key);
std::expected<std::string, std::string> string(const Call& c, std::string_view key);
// Absent or null: empty.
std::expected<std::optional<std::string>, std::string> optional_string(const Call& c,
                                                                       std::string_view key);
std::expected<std::vector<std::string>, std::string> string_list(const Call& c,
                                                                 std::string_view key);
// Unsigned pointer-sized integer (negative, fractional or too large is refused).
std::expected<std::uint64_t, std::string> unsigned_size(const Call& c, std::string_view key);
// The value under the key, whatever its JSON type, handed to a record reader by the command
// body (which refuses a value of the wrong kind with `invalid_args` and its own reason).
std::expected<nlohmann::json, std::string> object(const Call& c, std::string_view key);

// The pieces the readers are made of, for record readers in command bodies.
// "invalid args `{key}` for command `{c.command}`: {reason}"
std::string invalid_args(const Call& c, std::string_view key, std::string_view reason);
// An unsigned integer no larger than a maximum, worded as every reader of this program words
// it; the reason alone, without the "invalid args" frame.
using sorvane_strict_json::unsigned_value;

}  // namespace sorvane_host::args

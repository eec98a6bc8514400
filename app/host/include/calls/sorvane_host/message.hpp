// Reading one call message: what the window's bridge receives from the page, and what
// sorvane-headless reads as one line: a JSON object {"id": integer (the bridge's only), "cmd":
// text, "args": object}. Nesting is bounded before anything builds or walks the value, so that
// no recursive copy, comparison or writing of it can exhaust the stack.
//
// Generic: nothing in here knows the application's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane_host {

// How deep objects and arrays may nest in one message, the message object itself counting as
// the first level (the application's arguments need a handful).
inline constexpr std::size_t kMaxMessageDepth = 128;

// The reason given when arguments nest deeper than that.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

struct Message {
    // The message, when it is a JSON object nested within the bound (nothing otherwise).
    std::optional<nlohmann::json> value;
    // Members of the message object, whatever else is wrong with it: "id" when it is an
    // integer, "cmd" when it is a text.
    std::optional<std::int64_t> id;
    std::optional<std::string> cmd;
    // Nested past kMaxMessageDepth: `deep_key` names the member of "args" that does ("args"
    // itself when the arguments are not an object or the nesting lies elsewhere).
    bool too_deep = false;
    std::string deep_key;
    // Why the text is not a JSON object, when it is not (the JSON reader's words).
    std::string error;
};

// Reads `text` in one pass that builds nothing and recurses nowhere; only a well-formed object
// within the bound is then built.
Message read_message(std::string_view text);

// The refusal of a message that could not be read whole, naming what it could: for arguments
// nested too deep "invalid args `{deep_key}` for command `{cmd}`: recursion limit exceeded",
// otherwise "invalid message for command `{cmd}`: {error}" (or "invalid message: {error}"
// without a command name). Nothing when the message was read whole.
std::optional<std::string> message_refusal(const Message& m);

}  // namespace sorvane_host

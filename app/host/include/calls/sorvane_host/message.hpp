// Reading one call message: what the window's bridge receives from the page, and what
// sorvane-headless reads as one line: a JSON object {"id": integer (the bridge's only), "cmd":
// text, "args": object}, read by the strict JSON reader as the page's JSON reader reads it (the
// last of two equal keys holds). Whatever nests deeper than the reader's bound is left out
// before anything builds or walks it, so that no recursive copy, comparison or writing of the
// value can exhaust the stack; a member of "args" left out so is refused only when a command
// reads it, after the command's name is known.
//
// Generic: nothing in here knows the application's commands.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sorvane_host/call.hpp"

namespace sorvane_host {

struct Message {
    // The message, when it is a JSON object, with what nests too deep left out (nothing
    // otherwise).
    std::optional<nlohmann::json> value;
    // Members of the message object, whatever else is wrong with it: "id" when it is an
    // integer, "cmd" when it is a text.
    std::optional<std::int64_t> id;
    std::optional<std::string> cmd;
    // The members of "args" left out because they nest too deep.
    std::set<std::string> deep_args;
    // Why the text is not a JSON object, when it is not (the JSON reader's words).
    std::string error;
};

// Reads `text` in one pass that recurses nowhere.
Message read_message(std::string_view text);

// The refusal of a message that is not a JSON object, naming what it could: "invalid message
// for command `{cmd}`: {error}" (or "invalid message: {error}" without a command name).
// Nothing when the message was read.
std::optional<std::string> message_refusal(const Message& m);

// Moves a read message's command name and arguments into `call`: "args" as sent, whatever its
// JSON type (an empty object when absent), and the members left out for depth. The argument
// readers take keys from an object only, so a command reads nothing from arguments of another
// type, and a command without arguments ignores whatever was sent.
void take_call(Message& m, Call& call);

}  // namespace sorvane_host

// CommandDispatcher: the application's one command handler. Recognises the sixteen command
// names, runs inline bodies in place and hands task bodies to the host's runtime.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "commands.hpp"

namespace sorvane_app {

enum class Runs : unsigned char { inline_body, task };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    commands::Body body;
};

// The command with exactly this name (byte for byte, case included), or none.
const CommandSpec* recognise(std::string_view name);

class CommandDispatcher {
  public:
    CommandDispatcher(std::shared_ptr<AppState> state, ShellOptions options);

    // True when the name is one of the sixteen: the call is then answered by its body, now
    // (inline) or when its task ends. False, without reading arguments or replying, otherwise.
    // Inline bodies run on the calling thread; task bodies on `call.runtime` (or, when the
    // call carries none, in place).
    bool operator()(sorvane_host::Call& call) const;

  private:
    std::shared_ptr<const Context> ctx_;  // shared with running tasks
};

}  // namespace sorvane_app

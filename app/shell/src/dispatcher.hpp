// CommandDispatcher: the application's one command handler. Recognises the sixteen command
// names, runs inline bodies in place and hands task bodies to the host's runtime.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "commands.hpp"

namespace sorvane_app {

// Where a body runs: in place on the thread that received the call, as a task of the host's
// runtime, or as a store task: on the runtime's pool for blocking work, one store task at a
// time in the order the calls arrived (see StoreQueue for which commands and why).
enum class Runs : unsigned char { inline_body, task, store_task };

// How a command stands to the settings file besides its place in the store queue: a save
// marks its place there; a task that reads the settings (a scan, a map) starts only once every
// save sent before it has ended, without waiting for any other store work.
enum class SettingsUse : unsigned char { none, saves, reads };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    commands::Body body;
    SettingsUse settings = SettingsUse::none;
};

// The command with exactly this name (byte for byte, case included), or none.
const CommandSpec* recognise(std::string_view name);

class CommandDispatcher {
  public:
    CommandDispatcher(std::shared_ptr<AppState> state, ShellOptions options,
                      std::shared_ptr<StoreQueue> store_queue = std::make_shared<StoreQueue>());

    // True when the name is one of the sixteen: the call is then answered by its body, now
    // (inline) or when its task ends. False, without reading arguments or replying, otherwise.
    // Inline bodies run on the calling thread; task and store-task bodies on `call.runtime`
    // (or, when the call carries none, in place; store tasks still one at a time).
    bool operator()(sorvane_host::Call& call) const;

  private:
    std::shared_ptr<const Context> ctx_;  // shared with running tasks
};

}  // namespace sorvane_app

// `map_directory` (runs as a task).
#include "commands.hpp"

namespace sorvane_app::commands {

void map_directory(const Context&, sorvane_host::Call& call) {
    // `path` first: when both arguments are wrong, the refusal names `path`.
    auto path = sorvane_host::args::optional_string(call, "path");
    if (refused(call, path)) return;
    auto limit = sorvane_host::args::usize(call, "limit");
    if (refused(call, limit)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

}  // namespace sorvane_app::commands

// `scan_disk` (runs as a task).
#include "commands.hpp"

namespace sorvane_app::commands {

void scan_disk(const Context&, sorvane_host::Call& call) {
    auto fast = sorvane_host::args::boolean(call, "fast");
    if (refused(call, fast)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

}  // namespace sorvane_app::commands

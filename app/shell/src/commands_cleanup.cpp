// `plan_cleanup` and `execute_cleanup`.
#include "commands.hpp"

namespace sorvane_app::commands {

void plan_cleanup(const Context&, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

void execute_cleanup(const Context&, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

}  // namespace sorvane_app::commands

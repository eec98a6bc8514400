// The five `quarantine_` commands.
#include "commands.hpp"

namespace sorvane_app::commands {

void quarantine_list(const Context&, sorvane_host::Call& call) {
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

void quarantine_restore(const Context&, sorvane_host::Call& call) {
    auto id = sorvane_host::args::string(call, "id");
    if (refused(call, id)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

void quarantine_purge_ids(const Context&, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

void quarantine_purge_all(const Context&, sorvane_host::Call& call) {
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

void quarantine_purge_expired(const Context&, sorvane_host::Call& call) {
    auto env = env_or_refuse(call);
    if (!env) return;
    call.respond.err(not_available(call.command));
}

}  // namespace sorvane_app::commands

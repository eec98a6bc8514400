// `update_check` and `update_install` (run as tasks). Neither looks at the home folder.
#include "commands.hpp"

namespace sorvane_app::commands {

void update_check(const Context&, sorvane_host::Call& call) {
    call.respond.err(not_available(call.command));
}

void update_install(const Context&, sorvane_host::Call& call) {
    call.respond.err(not_available(call.command));
}

}  // namespace sorvane_app::commands

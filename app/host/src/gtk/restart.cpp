// Restarting the application: the executable at the path it was started from is started again
// as a new process with the same arguments (through the update component's platform code, which
// on macOS goes through the system's application opener), and this process ends.
#include <cstdio>
#include <cstdlib>

#include "application_impl.hpp"
#include "sorvane_host/update.hpp"

namespace sorvane_host {

void Application::restart() {
    const auto& exe = impl_->executable;
    if (auto started = update::relaunch(exe, update::process_arguments()); !started)
        std::fprintf(stderr, "restart: %s\n", started.error().c_str());
    std::fflush(nullptr);
    // Other threads may still be running: no static destructors.
    std::_Exit(0);
}

}  // namespace sorvane_host

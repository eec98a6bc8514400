// Restarting the application in a new process (see sorvane_host/process.hpp).
#include <cstdio>
#include <cstdlib>

#include "sorvane_host/process.hpp"

namespace sorvane_host::process {

// An empty path means the running executable; the new instance gets this process's arguments.
void restart(const std::filesystem::path& executable) {
    auto exe = executable.empty() ? running_executable()
                                  : std::expected<std::filesystem::path, std::string>(executable);
    auto started = exe ? relaunch(*exe, arguments())
                       : std::expected<void, std::string>(std::unexpected(exe.error()));
    if (!started) std::fprintf(stderr, "restart: %s\n", started.error().c_str());
    // The process exits with 0 even when the start failed. _Exit runs no exit handlers, so every C
    // stream is flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace sorvane_host::process

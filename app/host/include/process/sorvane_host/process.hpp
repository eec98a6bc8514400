// The running process: the path of its executable, the arguments it was started with, and
// starting the application anew in its place (after an installed update, the new version lies
// at the same path). Library `sorvane_host_process`: the window and the headless driver restart
// through it, and the application's update glue finds the running executable with it.
//
// Generic: nothing in here knows the application.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvane_host::process {

// The running executable's path, as the system reports it.
std::expected<std::filesystem::path, std::string> running_executable();

// The arguments this process was started with, without the program's name.
std::vector<std::string> arguments();

// Starts the application whose executable is `executable` as a new process with `args`
// (without the program's name); on macOS through the system's application opener when the
// executable lies in an application bundle. Does not wait for it.
std::expected<void, std::string> relaunch(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args);

// Starts `executable` (the running executable when empty) anew with this process's arguments
// and ends this process with status 0 at once: other threads may still be running, so no static
// destructors run. When the new process cannot be started, the reason goes to standard error
// and this process ends all the same.
[[noreturn]] void restart(const std::filesystem::path& executable);

}  // namespace sorvane_host::process

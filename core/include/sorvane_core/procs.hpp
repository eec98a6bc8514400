// Process probe: whether an application that must be closed before a cleanup is running.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvane_core::procs {

inline constexpr const char* kDefaultPgrep = "/usr/bin/pgrep";

// Runs `pgrep -fi NAME` (no shell; standard output and error discarded, standard input the
// caller's) and waits for it: exit status 0 means a process whose full command line matches
// the name, ignoring case, is running. A probe that cannot be started counts as not running.
// Blocks the calling thread for the child's lifetime.
bool is_running(std::string_view name, const std::filesystem::path& pgrep = kDefaultPgrep);

}  // namespace sorvane_core::procs

// Paths of the external programs that command bodies start. The application always uses the
// defaults; the headless driver may replace them for tests (--plutil, --pgrep, --opener).
// They reach the core as parameters, never through the environment.
#pragma once

#include <filesystem>

namespace sorvane_app {

// The browser opener of this platform: "open" on macOS, "xdg-open" elsewhere (found through
// the search path).
const char* default_opener();

struct ShellOptions {
    std::filesystem::path plutil = "/usr/bin/plutil";
    std::filesystem::path pgrep = "/usr/bin/pgrep";
    // Without a slash it is looked up on the search path.
    std::filesystem::path opener = default_opener();
};

}  // namespace sorvane_app

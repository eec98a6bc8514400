// Paths of the external programs that command bodies start, and the update component's
// settings. The application always uses the defaults; the headless driver may replace them for
// tests (--plutil, --pgrep, --opener, --update-*). They reach the core and the update component
// as parameters, never through the environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane_app {

// Whether `arg` is the process serial number "-psn_<n>_<n>" that macOS's launcher may add to
// the arguments of an application opened from the Finder. It is none of our options: the
// programs ignore it and start as they would without it.
inline bool is_launcher_argument(std::string_view arg) {
    return arg.starts_with("-psn_");
}

// The browser opener of this platform: "open" on macOS, "xdg-open" elsewhere (found through
// the search path).
const char* default_opener();

// Replacements of the update settings, for tests only; empty means the configured value.
struct UpdateOptions {
    std::string endpoint;              // the release manifest's address
    std::string pubkey;                // Base64 of the minisign public-key file
    std::filesystem::path ca_file;     // trusted authorities instead of the system's store
    std::filesystem::path executable;  // the path taken as the running executable
    // The connect and stall time limits, and the window of the download's low-speed limit (it
    // is cut when less than 1 KiB arrives within that time).
    std::optional<std::chrono::seconds> timeout;
    // The whole check's deadline (a download has none).
    std::optional<std::chrono::seconds> deadline;
    // The running version: what update checks compare the offered one with, and what the window
    // reports as the application's version.
    std::string version;
};

struct ShellOptions {
    std::filesystem::path plutil = "/usr/bin/plutil";
    std::filesystem::path pgrep = "/usr/bin/pgrep";
    // Without a slash it is looked up on the search path.
    std::filesystem::path opener = default_opener();
    UpdateOptions update;
};

}  // namespace sorvane_app

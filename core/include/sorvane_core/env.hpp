// The user's environment for one command: the home folder and the folders derived from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace sorvane_core {

struct Env {
    std::filesystem::path home_dir;
    std::filesystem::path data_dir;          // home + "Library/Application Support/Sorvane"
    std::filesystem::path local_app_data;    // home + "AppData/Local"
    std::filesystem::path roaming_app_data;  // home + "AppData/Roaming"

    // Builds the environment for the current user: HOME when set and not empty, else the
    // user database's home of the real user id, made absolute (from the working folder), freed
    // of ".." components (resolved by the system) and of "." components and repeated
    // separators; otherwise as given. Empty when neither gives a folder, or when that form
    // cannot be made (no working folder, a ".." part that does not resolve).
    static std::optional<Env> system();

    // The environment for a given home folder, taken as given (not checked, not canonical).
    static Env for_home(std::filesystem::path home);

    // Expands one catalog path text ("~", "~/...", "%LOCALAPPDATA%[/...]", "%APPDATA%[/...]").
    std::filesystem::path expand(std::string_view text) const;

    // The creative folders under home that exist as folders (links followed), in fixed order.
    std::vector<std::filesystem::path> creative_roots() const;
};

}  // namespace sorvane_core

// The user's environment: the home folder and the folders derived from it.
#include "sorvane_core/env.hpp"
#include "sorvane_core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace sorvane_core {
namespace {

// The home folder recorded in the user database for the real user id, or empty.
std::string home_from_user_db() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
    // Entries can exceed the hint; grow on ERANGE up to a sane limit.
    while (size <= (1u << 20)) {
        std::vector<char> buf(size);
        passwd pw{};
        passwd* result = nullptr;
        const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return {};
        return std::string(result->pw_dir);
    }
    return {};
}

}  // namespace

std::optional<Env> Env::system() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return for_home(home);
    std::string db_home = home_from_user_db();
    if (db_home.empty()) return std::nullopt;
    return for_home(std::move(db_home));
}

Env Env::for_home(std::filesystem::path home) {
    Env env;
    env.data_dir = home / "Library/Application Support/Sorvane";
    env.local_app_data = home / "AppData/Local";
    env.roaming_app_data = home / "AppData/Roaming";
    env.home_dir = std::move(home);
    return env;
}

std::filesystem::path Env::expand(std::string_view text) const {
    // std::filesystem's operator/ is the platform join: it inserts a separator only when the
    // base does not end with one, and an absolute rest replaces the base.
    static constexpr std::string_view kLocal = "%LOCALAPPDATA%";
    static constexpr std::string_view kRoaming = "%APPDATA%";
    if (text.empty()) return {};
    if (text == "~") return home_dir;
    if (text.starts_with("~/")) return home_dir / text.substr(2);
    if (text == kLocal) return local_app_data;
    if (text.starts_with(kLocal) && text.size() > kLocal.size() && text[kLocal.size()] == '/')
        return local_app_data / text.substr(kLocal.size() + 1);
    if (text == kRoaming) return roaming_app_data;
    if (text.starts_with(kRoaming) && text.size() > kRoaming.size() && text[kRoaming.size()] == '/')
        return roaming_app_data / text.substr(kRoaming.size() + 1);
    return std::filesystem::path(text);
}

std::vector<std::filesystem::path> Env::creative_roots() const {
    static constexpr const char* kNames[] = {"Movies",  "Videos",    "Pictures",
                                             "Desktop", "Documents", "Music"};
    std::vector<std::filesystem::path> out;
    for (const char* name : kNames) {
        std::filesystem::path p = home_dir / name;
        if (paths::has_nul(p.native())) continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace sorvane_core

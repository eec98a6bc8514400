// The user's environment: the home folder and the folders derived from it.
#include "sorvane_core/env.hpp"
#include "sorvane_core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The home folder in the one form that every later comparison can rely on: absolute (a
// relative one is taken from the working folder, which a later command may not share), without
// ".." components, which component-wise tests do not resolve (the quarantine would accept an
// item under such a home and then refuse to give it back), and without "." components or
// repeated separators. The part up to the last ".." is resolved by the system; the rest is only
// tidied (a trailing separator stays). Empty when this cannot be done.
std::optional<std::filesystem::path> settled_home(std::filesystem::path home) {
    if (paths::has_nul(home.native())) return std::nullopt;
    if (home.is_relative()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec || cwd.is_relative()) return std::nullopt;
        home = cwd / home;
    }
    const auto parts = paths::components(home.native());
    const auto last_up = std::find(parts.rbegin(), parts.rend(), "..");
    if (last_up == parts.rend()) return home.lexically_normal();
    const std::string_view& up = *last_up;
    const std::size_t end = static_cast<std::size_t>(up.data() + up.size() - home.native().data());
    auto real = paths::real_path(home.native().substr(0, end));
    if (!real) return std::nullopt;
    std::string rest = home.native().substr(end);
    while (rest.starts_with('/')) rest.erase(0, 1);
    return rest.empty() ? std::move(*real) : (*real / rest).lexically_normal();
}

}  // namespace

std::optional<Env> Env::system() {
    const char* home = std::getenv("HOME");
    std::string given = home != nullptr && *home != '\0' ? std::string(home) : home_from_user_db();
    if (given.empty()) return std::nullopt;
    auto settled = settled_home(std::move(given));
    if (!settled) return std::nullopt;
    return for_home(std::move(*settled));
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

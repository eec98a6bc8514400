/*
 * Implements the layout helpers: path splitting and tidying, checks that a path lies strictly
 * below a base, and folder opening that follows no links. components drops a leading "." and feeds
 * both tidy and relative_below. To reach an item outside the store, split_place gives its tidy
 * parent folder and name, and open_place_folder opens that folder from "/" or from the working
 * folder. linked_place_in_home resolves links only to check where they lead, then reopens the
 * result through open_place_folder.
 */
#include "layout.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "sorvane_core/paths.hpp"

namespace sorvane_core::quarantine::layout {
namespace fs = std::filesystem;
using detail::Fd;
using detail::Links;

std::vector<std::string_view> components(const fs::path& p) {
    auto parts = paths::components(p.native());
    // Dropping the "." makes "./a/b" and "a/b" give the same components, so tidy and
    // relative_below treat them alike.
    if (!parts.empty() && parts.front() == ".") parts.erase(parts.begin());
    return parts;
}

fs::path tidy(const fs::path& p) {
    auto parts = components(p);
    std::string out;
    for (const std::string_view c : parts) {
        if (c == "/") {
            // The "/" component comes first, so it starts the output at the root: "//a/./b/" gives
            // "/", "a", "b" and tidies to "/a/b".
            out.assign(1, '/');
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        out += c;
    }
    return fs::path(out);
}

std::optional<std::string> relative_below(const fs::path& p, const fs::path& base) {
    if (paths::has_nul(p.native()) || base.empty() || !paths::is_under(p, base))
        return std::nullopt;
    const auto all = components(p);
    const std::size_t skip = components(base).size();
    // A path equal to base has no components past it, so it is not strictly below and gets none.
    if (all.size() <= skip) return std::nullopt;
    std::string out;
    for (std::size_t i = skip; i < all.size(); ++i) {
        // A ".." could climb back out: with base "/q", "/q/a/../b" is refused.
        if (all[i] == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += all[i];
    }
    return out;
}

std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

bool is_plain_name(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           !paths::has_nul(s);
}

std::int64_t unix_nanos() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ns < 0 ? 0 : ns;
}

std::expected<void, IoError> make_dirs(const fs::path& p) {
    if (paths::has_nul(p.native())) return std::unexpected(IoError::other(paths::kNulByte));
    std::error_code ec;
    fs::create_directories(p, ec);  // 0777 before the umask; an existing folder is fine
    if (ec) return std::unexpected(IoError::sys(ec.value()));
    return {};
}

bool exists_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void remove_entry_folder_if_empty(int root, std::string_view id) {
    // has_record_name keeps store names such as ".records" from being removed; AT_REMOVEDIR only
    // takes an empty folder.
    if (has_record_name(id)) ::unlinkat(root, std::string(id).c_str(), AT_REMOVEDIR);
}

std::optional<PlaceParent> split_place(const fs::path& place) {
    const auto name = detail::last_normal_component(place.native());
    if (!name) return std::nullopt;
    // The place is tidied first because parent_path of "/a/b/" is "/a/b" itself, while for "/a/b"
    // it is "/a".
    const fs::path t = tidy(place);
    return PlaceParent{t.parent_path().native(), std::string(*name)};
}

std::expected<Fd, OsError> open_place_folder(const std::string& folder, bool absolute) {
    if (absolute) {
        Fd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.ok()) return std::unexpected(OsError{errno});
        // The leading "/" is dropped, so "/home/u" opens as "home/u" below the root's descriptor,
        // and "/" opens as the root itself.
        return folder_below(top.get(), std::string_view(folder).substr(1));
    }
    return folder_below(AT_FDCWD, folder);
}

bool link_on_the_way(int dir, std::string_view rel) {
    Fd at(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string_view c : paths::components(rel)) {
        // A component that could not be opened as a folder ends the walk without a link found.
        if (!at.ok()) return false;
        const std::string name(c);
        struct stat st {};
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
        at = detail::open_folder_at(at.get(), name.c_str(), Links::refuse);
    }
    return false;
}

std::optional<Fd> linked_place_in_home(const fs::path& home, std::string_view rel,
                                       const fs::path& root) {
    auto real_home = paths::real_path(home);
    auto real = paths::real_path(home / std::string(rel));
    auto real_root = paths::real_path(root);
    // Each real path must resolve. A target inside the real quarantine root is refused, so a link
    // in the home folder cannot lead into the store.
    if (!real_home || !real || !real_root || !paths::is_under(*real, *real_home) ||
        paths::is_under(*real, *real_root))
        return std::nullopt;
    // The resolved path is opened again from "/" one component at a time, so the folder returned
    // is not reached through a link.
    auto fd = open_place_folder(real->native(), /*absolute=*/true);
    if (!fd) return std::nullopt;
    return std::move(*fd);
}

}  // namespace sorvane_core::quarantine::layout

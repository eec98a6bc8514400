/*
 * Removes folder trees by names relative to an already opened folder descriptor, so that links are
 * unlinked and never followed. remove_tree opens the parent of a path and hands the last name to
 * remove_tree_at. That function recurses into each child, after first giving a folder's owner full
 * permission. os_error formats the error text.
 */
#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sorvane_value_text/value_text.hpp"

namespace sorvane_host::update {

std::string os_error(const std::string& what, int err) {
    return what + ": " + sorvane_value_text::os_error(err);
}

bool remove_tree_at(int dir_fd, const std::string& name) {
    struct stat st {};
    // A name that is already gone counts as removed.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // Anything that is not a folder, a link included, is unlinked.
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT;
    // A folder without write or search permission for its owner cannot be emptied.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dir_fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
    // O_NOFOLLOW makes the open fail if the name has become a link since the stat.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    std::vector<std::string> children;
    {
        // closedir also closes the descriptor that fdopendir took, so a duplicate is listed and fd
        // stays open for the recursion.
        const int list_fd = ::dup(fd.get());
        if (list_fd < 0) return false;
        DIR* dir = ::fdopendir(list_fd);
        if (dir == nullptr) {
            ::close(list_fd);
            return false;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string child = e->d_name;
            if (child != "." && child != "..") children.push_back(child);
        }
        ::closedir(dir);
    }
    bool ok = true;
    // The call comes before && ok, so every child is tried even after a failure.
    for (const auto& child : children) ok = remove_tree_at(fd.get(), child) && ok;
    fd.reset();
    return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

bool remove_tree(const std::filesystem::path& path) {
    // Example: "a" has an empty parent, so "." is opened.
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    return remove_tree_at(fd.get(), path.filename().string());
}

}  // namespace sorvane_host::update

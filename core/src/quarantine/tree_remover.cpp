/*
 * Deletes a folder tree depth-first over a stack of open folder handles. remove_one lists the top
 * folder, unlinks its files and pushes each subfolder through enter; when a listing ends, leave
 * removes the emptied folder from its parent. Permission refusals on folders this process owns are
 * met by adding the owner's rwx bits and retrying once. Subfolders past the handle limit are
 * renamed into the spill folder and queued in spilled_, which remove drains after the main tree is
 * gone.
 */
#include "tree_remover.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../mounts.hpp"
#include "layout.hpp"

namespace sorvane_core::quarantine {
namespace {

using detail::Links;

// Makes the folder open as `fd` writable and searchable by its owner when this process owns
// it. True when something was changed.
bool fix_open_folder(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    // Already rwx for the owner: a chmod would change nothing, so false tells the caller that a
    // retry is useless.
    if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
    // Keeps the special, group and other bits and only adds the owner's, e.g. 0500 becomes 0700.
    return ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

// The same for the folder `name` inside `dir`, which cannot be opened (never a link).
bool fix_folder_at(int dir, const char* name) {
    struct stat st {};
    // Only a real folder owned by this process is touched; with AT_SYMLINK_NOFOLLOW a link in its
    // place is left alone.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU) {
        return false;
    }
    return ::fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
}

std::expected<detail::Folder, int> open_fixing(int dir, const char* name) {
    auto f = detail::Folder::open_in(dir, name, Links::refuse);
    // One retry only, and only after a mode really changed, so a folder that stays closed fails
    // with the reopen's errno.
    if (!f && (f.error().code == EACCES || f.error().code == EPERM) && fix_folder_at(dir, name)) {
        f = detail::Folder::open_in(dir, name, Links::refuse);
    }
    if (!f) return std::unexpected(f.error().code);
    return std::move(*f);
}

// unlinkat that makes the folder writable once when it is refused for permission.
int unlink_fixing(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) == 0) return 0;
    int err = errno;
    // Removing an entry needs write and search on its folder, so it is the folder `dir` whose mode
    // gets fixed, not the entry.
    if ((err == EACCES || err == EPERM) && fix_open_folder(dir)) {
        if (::unlinkat(dir, name, flags) == 0) return 0;
        err = errno;
    }
    return err;
}

bool is_folder(int dir, const detail::DirEntry* de) {
    if (de->d_type == DT_DIR) return true;
    // Some file systems report DT_UNKNOWN; then lstat decides, and a link to a folder counts as a
    // file and is unlinked.
    if (de->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dir, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int TreeRemover::remove(int dir, const std::string& name) {
    int first = remove_one(dir, name);
    // Spilled branches are taken only when the main tree went fully; each may spill again, growing
    // spilled_ while this loop drains it from the back.
    while (first == 0 && !spilled_.empty()) {
        const std::string next = std::move(spilled_.back());
        spilled_.pop_back();
        const int err = remove_one(spill_, next);
        if (err != 0 && err != ENOENT) first = err;
    }
    return first;
}

bool TreeRemover::leaves_volume(const std::vector<Level>& stack, const detail::Folder& folder,
                                const std::string& name) {
    if (!detail::is_other_mount(folder.fd(), dev_)) return false;
    other_volume_.clear();
    // stack[0] is `name` itself, so the path starts below it: with levels "x", "Cache" and the
    // mount "disk", it reads "Cache/disk".
    for (std::size_t i = 1; i < stack.size(); ++i) other_volume_ += stack[i].name + "/";
    other_volume_ += stack.empty() ? std::string() : name;
    return true;
}

int TreeRemover::remove_one(int base, const std::string& name) {
    struct stat st {};
    if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return unlink_fixing(base, name.c_str(), 0);
    struct stat base_st {};
    if (::fstat(base, &base_st) != 0) return errno;
    // Set per call, since spilled branches start in the spill folder and are compared against that
    // folder's device.
    dev_ = base_st.st_dev;

    std::vector<Level> stack;
    auto top = open_fixing(base, name.c_str());
    if (!top) return top.error();
    if (leaves_volume(stack, *top, name)) return EXDEV;
    stack.push_back(Level{std::move(*top), name});
    int retries = 0;
    while (!stack.empty()) {
        // stopped() asks the token only every 256 entries, so a cancel can take that many more
        // steps.
        if (stopped()) return ECANCELED;
        Level& level = stack.back();
        const int fd = level.folder.fd();
        const auto* de = level.folder.next();
        int err = 0;
        if (de == nullptr) {
            // A listing error wins over removing the folder, so a half-listed folder is not
            // removed.
            err = level.folder.error() != 0 ? level.folder.error() : leave(stack, base, retries);
        } else if (is_folder(fd, de)) {
            err = enter(stack, de->d_name);
        } else {
            err = unlink_fixing(fd, de->d_name, 0);
            if (err == ENOENT) err = 0;
        }
        if (err != 0) return err;
    }
    return 0;
}

int TreeRemover::enter(std::vector<Level>& stack, const std::string& child) {
    const int fd = stack.back().folder.fd();
    // Too deep to hold another handle: move this branch up and take it later.
    if (stack.size() >= kMaxOpen) return spill(fd, child);
    auto sub = open_fixing(fd, child.c_str());
    if (!sub) return sub.error() == ENOENT ? 0 : sub.error();
    if (leaves_volume(stack, *sub, child)) return EXDEV;
    stack.push_back(Level{std::move(*sub), child});
    return 0;
}

int TreeRemover::spill(int fd, const std::string& child) {
    std::string spilled =
        "spill-" + std::to_string(layout::unix_nanos()) + "-" + std::to_string(spill_count_++);
    if (::renameat(fd, child.c_str(), spill_, spilled.c_str()) != 0) {
        int err = errno;
        if ((err == EACCES || err == EPERM) && fix_open_folder(fd) &&
            ::renameat(fd, child.c_str(), spill_, spilled.c_str()) == 0) {
            err = 0;
        }
        // The child vanished before the move: nothing to take later, so it is not queued.
        if (err == ENOENT) return 0;
        if (err != 0) return err;
    }
    spilled_.push_back(std::move(spilled));
    return 0;
}

int TreeRemover::leave(std::vector<Level>& stack, int base, int& retries) {
    const std::string done = std::move(stack.back().name);
    stack.pop_back();
    const int parent = stack.empty() ? base : stack.back().folder.fd();
    const int err = unlink_fixing(parent, done.c_str(), AT_REMOVEDIR);
    if (err == ENOTEMPTY || err == EEXIST) {
        // The listing missed a name (or one appeared meanwhile): list the folder again.
        if (++retries > 8) return err;
        auto again = open_fixing(parent, done.c_str());
        if (!again) return again.error();
        stack.push_back(Level{std::move(*again), done});
        return 0;
    }
    return err == ENOENT ? 0 : err;
}

}  // namespace sorvane_core::quarantine

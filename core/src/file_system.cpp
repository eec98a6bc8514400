// Opening folders for listing (see file_system.hpp); the listing itself is in
// folder_listing_<platform>.cpp.
#include "file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "sorvane_core/paths.hpp"

namespace sorvane_core::detail {

namespace {

// Flags of every folder opened for listing. O_NONBLOCK: a FIFO met where a folder was expected
// must not block the open.
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

int link_flag(Links links) {
    return links == Links::refuse ? O_NOFOLLOW : 0;
}

// A path too long for one call, opened piece by piece; -1 with errno set on failure.
int open_in_pieces(const std::string& path, int flags) {
    constexpr std::size_t kPiece = 512;
    int at = AT_FDCWD;
    std::size_t pos = 0;
    const auto close_at = [&] {
        if (at != AT_FDCWD) ::close(at);
    };
    if (path.starts_with('/')) {
        at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) return -1;
    }
    for (;;) {
        while (pos < path.size() && path[pos] == '/') ++pos;  // never hand openat a "/..." piece
        if (path.size() - pos <= kPiece) {
            const int fd = ::openat(at, pos < path.size() ? path.c_str() + pos : ".", flags);
            const int err = errno;
            close_at();
            errno = err;
            return fd;
        }
        const std::size_t cut = path.rfind('/', pos + kPiece);
        if (cut == std::string::npos || cut <= pos) {
            close_at();  // one name longer than a piece: no file system accepts it
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string piece = path.substr(pos, cut - pos);
        const int next = ::openat(at, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int err = errno;
        close_at();
        if (next < 0) {
            errno = err;
            return -1;
        }
        at = next;
        pos = cut + 1;
    }
}

}  // namespace

std::expected<Folder, OsError> Folder::open(const std::string& path, Links links) {
    if (paths::has_nul(path)) return std::unexpected(OsError{EINVAL});
    const int flags = kListFlags | link_flag(links);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0 && errno == ENAMETOOLONG) fd = open_in_pieces(path, flags);
    return from_fd(fd);
}

std::expected<Folder, OsError> Folder::open_in(int parent, const char* name, Links links) {
    return from_fd(::openat(parent, name, kListFlags | link_flag(links)));
}

std::expected<Folder, OsError> Folder::open_below(int at, const std::string& rel) {
    if (rel.find_first_not_of('/') == std::string::npos)
        return std::unexpected(OsError{EINVAL});  // no component at all
    auto fd = open_folder_below(at, rel, /*create=*/false);
    if (!fd) return std::unexpected(fd.error());
    return from_fd(fd->release());
}

std::expected<Folder, OsError> Folder::open_canonical(const std::string& path) {
    if (!path.starts_with('/')) return std::unexpected(OsError{EINVAL});
    const Fd root(::open("/", kListFlags));
    if (!root.ok()) return std::unexpected(OsError{errno});
    if (path.find_first_not_of('/') == std::string::npos)
        return from_fd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    return open_below(root.get(), path);
}

Fd open_folder_at(int dir, const char* name, Links links) {
    return Fd(::openat(dir, name, kListFlags | link_flag(links)));
}

std::expected<Fd, OsError> open_folder_below(int dir, std::string_view rel, bool create) {
    if (paths::has_nul(rel)) return std::unexpected(OsError{EINVAL});
    Fd at(::openat(dir, ".", kListFlags));
    if (!at.ok()) return std::unexpected(OsError{errno});
    std::size_t pos = 0;
    for (;;) {
        while (pos < rel.size() && rel[pos] == '/') ++pos;
        if (pos >= rel.size()) break;
        std::size_t end = rel.find('/', pos);
        if (end == std::string_view::npos) end = rel.size();
        const std::string name(rel.substr(pos, end - pos));
        pos = end;
        // "." and ".." would lead somewhere the caller did not name.
        if (name == "." || name == "..") return std::unexpected(OsError{EINVAL});
        Fd next = open_folder_at(at.get(), name.c_str(), Links::refuse);
        if (!next.ok() && errno == ENOENT && create) {
            if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return std::unexpected(OsError{errno});
            // Opened without following links: a link planted after the mkdir is refused.
            next = open_folder_at(at.get(), name.c_str(), Links::refuse);
        }
        if (!next.ok()) return std::unexpected(OsError{errno});
        at = std::move(next);
    }
    return at;
}

namespace {

std::atomic<std::int64_t> lock_wait_ms{10'000};
std::atomic<bool> rename_fallback_forced{false};

// The lock file opened for locking: created when missing; where this process may not create
// or write it (a read-only quarantine), an existing file opened for reading, which flock takes
// as well.
Fd open_lock_file(int dir, const char* name) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd fd(::openat(dir, name, O_RDWR | O_CREAT | kFlags, 0666));
    if (!fd.ok() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int err = errno;
        fd = Fd(::openat(dir, name, O_RDONLY | kFlags));
        if (!fd.ok()) errno = errno == ENOENT ? err : errno;
    }
    return fd;
}

// Whether the lock held on `fd` still guards the file at `name`: one removed or replaced while
// we waited guards nothing.
bool still_in_place(int fd, int dir, const char* name) {
    struct stat held {
    }, now{};
    return ::fstat(fd, &held) == 0 && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

// Takes the lock on `fd` before `deadline`, asking again after pauses that grow to 50 ms:
// 0, ETIMEDOUT, or the errno of flock.
int lock_before(int fd, std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return ETIMEDOUT;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

std::chrono::milliseconds lock_wait_limit() {
    return std::chrono::milliseconds(lock_wait_ms.load());
}

void set_lock_wait_limit(std::chrono::milliseconds limit) {
    lock_wait_ms.store(limit.count());
}

std::expected<FileLock, OsError> FileLock::acquire(int dir, const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + lock_wait_limit();
    for (;;) {
        Fd fd = open_lock_file(dir, name);
        if (!fd.ok()) return std::unexpected(OsError{errno});
        if (const int err = lock_before(fd.get(), deadline); err != 0)
            return std::unexpected(OsError{err});
        if (still_in_place(fd.get(), dir, name)) return FileLock(std::move(fd));
    }
}

void force_rename_fallback(bool on) {
    rename_fallback_forced.store(on);
}

namespace {

FallbackSeam& fallback_seam() {
    static FallbackSeam seam;
    return seam;
}

}  // namespace

void set_fallback_seam(FallbackSeam seam) {
    fallback_seam() = std::move(seam);
}

namespace {

// The destination name taken before the move where neither an exclusive rename nor a hard link
// can be had: an empty folder for a folder, an empty file for anything else (a rename puts a
// folder only onto a folder, anything else only onto what is not a folder). It is held open, so
// its inode number goes to no other file while the move is under way.
class Reservation {
  public:
    // Takes `to` in `to_dir` exclusively: 0, or the errno (EEXIST when anything lies there).
    int take(int to_dir, const char* to, bool folder) {
        folder_ = folder;
        if (folder) {
            if (::mkdirat(to_dir, to, 0700) != 0) return errno;
            fd_ = open_folder_at(to_dir, to, Links::refuse);
        } else {
            fd_ = Fd(
                ::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd_.ok()) return errno;
        }
        struct stat st {};
        if (!fd_.ok() || ::fstat(fd_.get(), &st) != 0) {
            const int err = errno;
            ::unlinkat(to_dir, to, folder ? AT_REMOVEDIR : 0);
            return err;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return 0;
    }

    // Whether `to` is still the reservation as it was made: the same file, still empty (a
    // folder's emptiness the rename itself checks).
    bool stands(int to_dir, const char* to) const {
        struct stat st {};
        if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (st.st_dev != dev_ || st.st_ino != ino_) return false;
        return folder_ ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_size == 0;
    }

    // Gives the name back after a failed move, when it is still the reservation.
    void release(int to_dir, const char* to) const {
        if (stands(to_dir, to)) ::unlinkat(to_dir, to, folder_ ? AT_REMOVEDIR : 0);
    }

  private:
    Fd fd_;
    bool folder_ = false;
    dev_t dev_{};
    ino_t ino_{};
};

// The exclusive rename where the system offers none and a hard link cannot stand in (a folder,
// or a file system without hard links): the name is reserved first, and the item moves onto the
// reservation only while it is still the one made. What another program put there meanwhile is
// left alone (EEXIST); at worst, an empty file or folder swapped in the instant between the last
// look and the rename is replaced.
int rename_onto_reservation(int from_dir, const char* from, int to_dir, const char* to,
                            bool folder) {
    Reservation r;
    if (const int err = r.take(to_dir, to, folder); err != 0) return err;
    if (fallback_seam().before_move) fallback_seam().before_move();
    if (!r.stands(to_dir, to)) return EEXIST;
    if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
    const int err = errno;
    r.release(to_dir, to);
    // Something put inside the reserved folder, or in its place, that a rename does not replace.
    return err == ENOTEMPTY || err == ENOTDIR || err == EISDIR ? EEXIST : err;
}

}  // namespace

int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    const bool folder = S_ISDIR(st.st_mode);
    if (folder) return rename_onto_reservation(from_dir, from, to_dir, to, true);
    // A hard link never replaces what lies at its name; the old name goes once the new one
    // stands. File systems without hard links get a reservation too.
    if (fallback_seam().no_hard_links || ::linkat(from_dir, from, to_dir, to, 0) != 0) {
        const int err = fallback_seam().no_hard_links ? EPERM : errno;
        if (err == EEXIST || err == EXDEV || err == ENOENT) return err;
        return rename_onto_reservation(from_dir, from, to_dir, to, false);
    }
    if (::unlinkat(from_dir, from, 0) != 0) {
        const int err = errno;
        ::unlinkat(to_dir, to, 0);
        return err;
    }
    return 0;
}

bool rename_fallback_on() {
    return rename_fallback_forced.load();
}

}  // namespace sorvane_core::detail

// Opening folders for listing (see file_system.hpp); the listing itself is in
// folder_listing_<platform>.cpp.
#include "file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>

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

std::expected<FileLock, OsError> FileLock::acquire(int dir, const char* name) {
    for (;;) {
        Fd fd(::openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (!fd.ok()) return std::unexpected(OsError{errno});
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return std::unexpected(OsError{errno});
        // If the file was removed or replaced while we waited, our lock guards nothing: try
        // again on the file that is there now.
        struct stat held {
        }, now{};
        if (::fstat(fd.get(), &held) == 0 && ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            return FileLock(std::move(fd));
        }
    }
}

}  // namespace sorvane_core::detail

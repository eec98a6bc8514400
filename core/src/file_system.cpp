// Opening folders for listing (see file_system.hpp); the listing itself is in
// folder_listing_<platform>.cpp.
#include "file_system.hpp"

#include <fcntl.h>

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
    if (paths::has_nul(rel)) return std::unexpected(OsError{EINVAL});
    Fd own;  // the folder reached so far, when it is not `at` itself
    std::size_t pos = 0;
    for (;;) {
        while (pos < rel.size() && rel[pos] == '/') ++pos;
        if (pos >= rel.size()) break;
        std::size_t end = rel.find('/', pos);
        if (end == std::string::npos) end = rel.size();
        const std::string name = rel.substr(pos, end - pos);
        pos = end;
        // "." and ".." would lead somewhere the caller did not name.
        if (name == "." || name == "..") return std::unexpected(OsError{EINVAL});
        Fd next(::openat(own.ok() ? own.get() : at, name.c_str(), kListFlags | O_NOFOLLOW));
        if (!next.ok()) return std::unexpected(OsError{errno});
        own = std::move(next);
    }
    if (!own.ok()) return std::unexpected(OsError{EINVAL});  // no component at all
    return from_fd(own.release());
}

std::expected<Folder, OsError> Folder::open_canonical(const std::string& path) {
    if (!path.starts_with('/')) return std::unexpected(OsError{EINVAL});
    const Fd root(::open("/", kListFlags));
    if (!root.ok()) return std::unexpected(OsError{errno});
    if (path.find_first_not_of('/') == std::string::npos)
        return from_fd(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    return open_below(root.get(), path);
}

}  // namespace sorvane_core::detail

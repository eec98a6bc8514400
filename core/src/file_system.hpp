// The file-system helpers the core's modules share (not part of the public interface): owners
// of file descriptors and of open folders, the one way a folder is opened and listed, what a
// file status says (allocated size, modification time, age), and the names inside a path.
//
// Every folder a module lists is opened through `Folder::open` or `Folder::open_in`, so each
// listing skips "." and "..", closes its handle and reports a read error the same way.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sorvane_core/os_error.hpp"

namespace sorvane_core::detail {

// ---- handles -------------------------------------------------------------------------------

// Owns one file descriptor, closed when it goes away.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports the close error, 0 or the errno (a late write error can show only
    // here).
    int close_checked() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Whether a symbolic link at the folder's own place is followed when it is opened.
enum class Links { follow, refuse };

// One open folder being listed; its handle is closed when it goes away (or at `close`).
class Folder {
  public:
    // Opens the folder at `path`. A path longer than the system takes in one call (PATH_MAX:
    // 4096 bytes on Linux, 1024 on macOS, easily passed by nested node_modules) is opened piece
    // by piece, each piece relative to the folder opened before, with at most two handles open
    // at once; the pieces before the last follow links as a one-call open would. EINVAL for a
    // path holding a NUL byte.
    static std::expected<Folder, OsError> open(const std::string& path, Links links);
    // Opens the folder `name` (one component) inside the open folder `parent`.
    static std::expected<Folder, OsError> open_in(int parent, const char* name, Links links);

    Folder() = default;
    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) noexcept = default;

    bool is_open() const { return dir_ != nullptr; }
    // The folder's descriptor, for calls relative to it (fstatat, openat, unlinkat).
    int fd() const { return ::dirfd(dir_.get()); }
    void close() { dir_.reset(); }

    // The next entry other than "." and "..", in the system's listing order; null at the end of
    // the listing or when it cannot be read further (`error()` then gives the errno, else 0).
    // The entry stays valid until the next call.
    const dirent* next() {
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir_.get());
            if (e == nullptr) {
                error_ = errno;
                return nullptr;
            }
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            return e;
        }
    }
    int error() const { return error_; }

  private:
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    explicit Folder(DIR* dir) : dir_(dir) {}
    static std::expected<Folder, OsError> from_fd(int fd);

    std::unique_ptr<DIR, Closer> dir_;
    int error_ = 0;
};

// ---- file status ---------------------------------------------------------------------------

// The bytes a file occupies on disk: 512 x its blocks.
inline std::uint64_t allocated_bytes(const struct stat& st) {
    return st.st_blocks > 0 ? 512u * static_cast<std::uint64_t>(st.st_blocks) : 0;
}

// A status's modification time as the system gives it (POSIX names the field st_mtim, Apple
// st_mtimespec).
template <class Stat>
timespec mtime_spec(const Stat& st) {
    if constexpr (requires { st.st_mtim; }) {
        return st.st_mtim;
    } else {
        return st.st_mtimespec;
    }
}

// A status's modification time.
template <class Stat>
std::chrono::system_clock::time_point mtime_of(const Stat& st) {
    const timespec ts = mtime_spec(st);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// The allocated size of a path whose own status (lstat) is `st`, without reading that status
// again: a regular file its blocks, a folder its whole tree (as disk::dir_size), anything else 0.
std::uint64_t size_of(const std::filesystem::path& p, const struct stat& st);

// Whole days since the modification time of a status (as disk::age_days); empty for a time in
// the future or one the system cannot have given.
std::optional<std::uint64_t> age_days_of(const struct stat& st);

// ---- names ---------------------------------------------------------------------------------

// The last component of a path's bytes when it is a normal name (trailing separators and "."
// components ignored); none for an empty path, the root, "." or "..".
inline std::optional<std::string_view> last_normal_component(std::string_view p) {
    std::size_t end = p.size();
    for (;;) {
        while (end > 0 && p[end - 1] == '/') --end;
        if (end >= 2 && p[end - 1] == '.' && p[end - 2] == '/') {
            --end;
            continue;
        }
        break;
    }
    const std::size_t slash = end == 0 ? std::string_view::npos : p.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view comp = p.substr(start, end - start);
    if (comp.empty() || comp == "." || comp == "..") return std::nullopt;
    return comp;
}

// The bytes after the last "." of a name; none without a dot or when the last dot is the
// name's first character.
inline std::optional<std::string_view> extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace sorvane_core::detail

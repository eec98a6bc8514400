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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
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

// One entry of a folder listing. Its fields carry the names of the system's struct dirent, whose
// meaning they have: `d_name` (valid until the listing's next call) and `d_type` (a DT_* value,
// DT_UNKNOWN when the file system does not say).
struct DirEntry {
    const char* d_name = nullptr;
    unsigned char d_type = 0;
};

// One open folder being listed; its handle is closed when it goes away (or at `close`).
//
// The listing itself is platform code (folder_listing_<platform>.cpp): where the system has a
// bulk directory read (getdents64 on Linux) the entries come straight from its buffer, without
// the C library's directory stream; elsewhere they come from readdir.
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
    // Opens the folder at a path relative to the open folder `at` (any length), one component
    // at a time, each refusing a symbolic link or a non-folder (ENOTDIR or ELOOP); "." and ".."
    // are refused (EINVAL), as is a path without any component (see open_folder_below). The folder
    // opened is the one the path names at this moment through real folders only: no component can
    // have been swapped for a link since the caller met it.
    static std::expected<Folder, OsError> open_below(int at, const std::string& rel);
    // The same from the root, for an absolute path that names no link anywhere (a canonical
    // path): the folder the caller checked, never one a link swapped in since.
    static std::expected<Folder, OsError> open_canonical(const std::string& path);

    Folder() = default;
    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) noexcept = default;

    bool is_open() const { return listing_ != nullptr; }
    // The folder's descriptor, for calls relative to it (fstatat, openat, unlinkat).
    int fd() const;
    void close() { listing_.reset(); }
    // Stops listing but keeps the folder's handle, for calls relative to it.
    Fd take_fd();

    // The next entry other than "." and "..", in the system's listing order; null at the end of
    // the listing or when it cannot be read further (`error()` then gives the errno, else 0).
    // The entry stays valid until the next call.
    const DirEntry* next();
    int error() const { return error_; }

    struct Listing;  // the platform's listing state

  private:
    struct Release {
        void operator()(Listing* l) const;
    };
    static std::expected<Folder, OsError> from_fd(int fd);

    std::unique_ptr<Listing, Release> listing_;
    DirEntry entry_;
    int error_ = 0;
};

// Whether a listed name is "." or "..".
inline bool is_dot_or_dot_dot(const char* n) {
    return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// ---- acting inside opened folders ----------------------------------------------------------

// Opens the folder `name` inside the open folder `dir` (AT_FDCWD: `name` is a path) to act
// relative to it; with Links::refuse a link at `name` itself fails with ELOOP (or ENOTDIR).
// Never waits on a FIFO met in its place. A closed Fd with errno set on failure.
Fd open_folder_at(int dir, const char* name, Links links);

// Opens the folder that `rel` (a relative path of plain names, without "." or "..") names below
// the open folder `dir`, one component after another, never following a link: a link anywhere on
// the way fails with ELOOP or ENOTDIR, so the folder reached lies really below `dir`. With
// `create`, missing folders are made on the way (0777 before the umask). An empty `rel` opens
// `dir` itself again. EINVAL for a "." or ".." component or a NUL byte.
std::expected<Fd, OsError> open_folder_below(int dir, std::string_view rel, bool create);

// Renames `from` in the folder `from_dir` to `to` in the folder `to_dir` only when nothing
// lies at `to`: in one call where the system has one (renameat2 with RENAME_NOREPLACE on Linux,
// renameatx_np with RENAME_EXCL on macOS; in the file named for the platform). Where the file
// system lacks it (FUSE, NFS, 9p answer EINVAL or ENOTSUP), rename_without_replacing stands in.
// 0, or the errno: EEXIST when something, also a dangling link, is at `to`.
int rename_exclusive(int from_dir, const char* from, int to_dir, const char* to);

// The stand-in for file systems without an exclusive rename, for callers that hold the writers'
// lock of the folders involved: a file (or link) gets its new name as a hard link, which
// refuses to replace anything, before the old name goes. A folder, or a file where hard links
// are refused, first reserves `to` by making it exclusively (an empty folder, or an empty file),
// and moves onto the reservation only while it is still the one made; anything else found there
// is left alone (EEXIST). So nothing is ever replaced but an empty file or folder swapped for the
// reservation in the instant between the last look and the rename. 0 or the errno (EEXIST as
// above).
int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to);

// Tests only: makes rename_exclusive take the stand-in path always, as on a file system
// without an exclusive rename.
void force_rename_fallback(bool on);
bool rename_fallback_on();

// Tests only: makes the stand-in find no hard links (as on some network homes) and call
// `before_move`, when set, right before its final rename, where another program could put
// something at the destination. An empty seam undoes it.
struct FallbackSeam {
    bool no_hard_links = false;
    std::function<void()> before_move;
};
void set_fallback_seam(FallbackSeam seam);

// An exclusive advisory lock (flock) on the file `name` inside the open folder `dir`, created
// when missing (a link there is refused), held until the object goes away or the process ends.
// Serialises the writers of a stored file between threads and processes alike, since every
// acquisition opens the file anew. Waits for the lock at most lock_wait_limit(), then fails with
// ETIMEDOUT: a copy of the program stopped while holding it (a debugger, a suspended process, a
// dead network mount) never makes another wait for ever. Where the file cannot be created for
// lack of permission, an existing one is locked through a read-only handle.
class FileLock {
  public:
    static std::expected<FileLock, OsError> acquire(int dir, const char* name);

    // The lock file's handle (read-only where the file could not be opened for writing).
    int fd() const { return fd_.get(); }

  private:
    explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// How long FileLock::acquire waits (10 seconds unless a test sets another limit).
std::chrono::milliseconds lock_wait_limit();
// Tests only: sets the limit.
void set_lock_wait_limit(std::chrono::milliseconds limit);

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

// A moment in time as the file system records it: whole seconds since the Unix epoch and
// nanoseconds. Compared as it is, never converted to the standard clock, whose nanosecond count
// ends in the year 2262 while file systems keep later times.
struct FileTime {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;  // 0 to 999,999,999

    auto operator<=>(const FileTime&) const = default;
};

// A status's change time (POSIX st_ctim, Apple st_ctimespec).
template <class Stat>
timespec ctime_spec(const Stat& st) {
    if constexpr (requires { st.st_ctim; }) {
        return st.st_ctim;
    } else {
        return st.st_ctimespec;
    }
}

// A status's modification time.
template <class Stat>
FileTime mtime_of(const Stat& st) {
    const timespec ts = mtime_spec(st);
    return FileTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

// A moment of the standard clock as a file time (always representable).
inline FileTime file_time(std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    const auto secs = std::chrono::floor<std::chrono::seconds>(ns);
    return FileTime{static_cast<std::int64_t>(secs.count()),
                    static_cast<std::int64_t>((ns - secs).count())};
}

// Whole days (86,400 seconds each, rounded down) from `from` to `to`; 0 when `from` is not
// before `to`. Exact for any two times the system can give.
inline std::uint64_t whole_days(FileTime from, FileTime to) {
    if (from >= to) return 0;
    // The difference is below 2^64 seconds, so unsigned wrap-around arithmetic gives it exactly.
    std::uint64_t secs = static_cast<std::uint64_t>(to.sec) - static_cast<std::uint64_t>(from.sec);
    if (to.nsec < from.nsec) --secs;  // borrow a second for the nanoseconds
    return secs / 86'400;
}

// The allocated size of a path whose own status (lstat) is `st`, without reading that status
// again: a regular file its blocks, a folder its whole tree (as disk::dir_size), anything else 0.
std::uint64_t size_of(const std::filesystem::path& p, const struct stat& st);

// An entry of an open folder and its own status (links not followed); none when it could not be
// read.
struct EntryStatus {
    std::string name;
    std::optional<struct stat> st;
};

// Entries whose statuses one task reads (a few tens of microseconds of work).
inline constexpr std::size_t kStatusesPerTask = 32;

// The own statuses of entries of the open folder `dirfd`, read in parallel (in tasks of
// kStatusesPerTask entries), in the given order.
std::vector<EntryStatus> statuses_in(int dirfd, std::vector<std::string> names);

// The allocated sizes of entries of the open folder `dirfd` (whose path text is `folder_path`),
// each by its status as size_of does; 0 for an entry without a status. Folders are opened
// relative to `dirfd`, refusing a link that may have taken their place since (it counts 0); their
// trees are walked in one group of tasks, so that all threads help with whichever is left.
std::vector<std::uint64_t> sizes_in(int dirfd, const std::string& folder_path,
                                    const std::vector<EntryStatus>& entries);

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

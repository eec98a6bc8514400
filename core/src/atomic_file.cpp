#include "sorvane_core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_system.hpp"
#include "sorvane_core/paths.hpp"

namespace sorvane_core::atomic_file {
namespace fs = std::filesystem;

namespace {

using detail::Fd;

// 0 on success, else the errno that stopped it.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::expected<std::string, OsError> read_at(int dir, const fs::path& name, std::size_t max_bytes,
                                            FinalLink link) {
    if (paths::has_nul(name.native())) return std::unexpected(OsError{EINVAL});
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int nofollow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow));
    if (!fd.ok()) return std::unexpected(OsError{errno});
    return read_open(fd.get(), max_bytes);
}

std::expected<std::string, OsError> read_open(int fd, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(OsError{errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{EINVAL});
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(OsError{EFBIG});

    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError{errno});
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(OsError{EFBIG});
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, OsError> read(const fs::path& file, std::size_t max_bytes,
                                         FinalLink link) {
    return read_at(AT_FDCWD, file, max_bytes, link);
}

namespace {

// Writes, flushes and closes the temporary file `tmp` (created afresh): 0 or the errno.
int write_temporary(int dir, const std::string& tmp,
                    const std::function<int(const Writer&)>& produce) {
    // Whatever lies at the temporary name is the leftover of an interrupted write or was
    // planted there: it goes, so that the write below can never land behind a link.
    if (::unlinkat(dir, tmp.c_str(), 0) != 0 && errno != ENOENT) return errno;
    Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.ok()) return errno;
    if (int err = produce([&fd](std::string_view piece) { return write_all(fd.get(), piece); }))
        return err;
    // Flushed before the rename, so a power loss leaves the old file or the whole new one,
    // never an empty one.
    if (::fsync(fd.get()) != 0) return errno;
    return fd.close_checked();
}

}  // namespace

std::expected<void, OsError> replace_at(int dir, std::string_view name, std::string_view content) {
    return replace_at(dir, name, [content](const Writer& write) { return write(content); });
}

std::expected<void, OsError> replace_at(int dir, std::string_view name,
                                        const std::function<int(const Writer&)>& produce) {
    const std::string target(name);
    const std::string tmp = target + ".tmp";
    int err = write_temporary(dir, tmp, produce);
    if (err == 0 && ::renameat(dir, tmp.c_str(), dir, target.c_str()) != 0) err = errno;
    if (err != 0) {
        // Nothing is left behind: a part-written file would only hold space (on a full disk,
        // the very space a later write needs).
        ::unlinkat(dir, tmp.c_str(), 0);
        return std::unexpected(OsError{err});
    }
    // Some file systems refuse to flush a folder; the new content is in place either way.
    (void)::fsync(dir);
    return {};
}

std::expected<void, OsError> replace(const fs::path& dir, std::string_view name,
                                     std::string_view content) {
    if (paths::has_nul(dir.native())) return std::unexpected(OsError{EINVAL});
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.ok()) return std::unexpected(OsError{errno});
    return replace_at(folder.get(), name, content);
}

}  // namespace sorvane_core::atomic_file

#include "sorvane_core/atomic_file.hpp"
#include "sorvane_core/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_system.hpp"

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

std::optional<std::string> read(const fs::path& file) {
    if (paths::has_nul(file.native())) return std::nullopt;
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, OsError> replace(const fs::path& dir, std::string_view name,
                                     std::string_view content, TempLink temp_link) {
    const fs::path target = dir / name;
    const fs::path tmp = dir / (std::string(name) + ".tmp");
    {
        const int nofollow = temp_link == TempLink::refuse ? O_NOFOLLOW : 0;
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | nofollow, 0666));
        if (!fd.ok()) return std::unexpected(OsError{errno});
        if (int err = write_all(fd.get(), content)) return std::unexpected(OsError{err});
        // Flushed before the rename, so a power loss leaves the old file or the whole new one,
        // never an empty one.
        if (::fsync(fd.get()) != 0) return std::unexpected(OsError{errno});
        if (int err = fd.close_checked()) return std::unexpected(OsError{err});
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(OsError{errno});

    // Some file systems refuse to flush a folder; the new content is in place either way.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.ok()) (void)::fsync(folder.get());
    return {};
}

}  // namespace sorvane_core::atomic_file

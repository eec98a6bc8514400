/*
 * Provides the file-system helpers that tests use to build fixture homes: folders, files of exact
 * sizes or text, sparse files, links, set modification times, and the allocated size of a file or
 * tree. Writes go through raw open, write and fsync, and failures throw runtime_error carrying the
 * errno text by way of fail. fork_alone ends the task scheduler's worker threads before forking.
 */
#include "fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <vector>

#include <oneapi/tbb/global_control.h>

namespace sorvane_test {
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& p) {
    // The message takes errno as it stands when fail is called.
    throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(errno));
}

void write_all(const fs::path& p, const char* data, std::size_t size) {
    // Missing parent folders are created, so a caller can write a deep path in one call.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("open", p);
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop moves on by what was written and retries
    // on EINTR.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            fail("write", p);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushing makes the file system allocate its blocks now, so st_blocks is final.
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail("fsync", p);
    }
    ::close(fd);
}

}  // namespace

fs::path make_dir(const fs::path& p) {
    fs::create_directories(p);
    return p;
}

fs::path write_file(const fs::path& p, std::size_t size) {
    std::vector<char> data(size);
    // A repeating a..z pattern rather than zeros; for example size 28 gives a through z, then
    // "ab".
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    write_all(p, data.data(), size);
    return p;
}

fs::path write_text(const fs::path& p, std::string_view content) {
    write_all(p, content.data(), content.size());
    return p;
}

fs::path write_script(const fs::path& p, std::string_view content) {
    write_text(p, content);
    // owner_all replaces all bits with 0700, so only the owner can run the script.
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

std::string read_text(const fs::path& p) {
    // Bytes are kept as they are; a missing file reads as an empty string instead of throwing.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> paths_of(const std::vector<sorvane_core::FoundItem>& items) {
    std::vector<fs::path> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
}

fs::path make_sparse(const fs::path& p, std::uint64_t length) {
    // With a length of zero, length - 1 would wrap around, so an empty file is written instead.
    if (length == 0) return write_text(p, "");
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("open", p);
    const char one = 'x';
    // One byte at the last offset sets the length and leaves everything before it as a hole.
    if (::pwrite(fd, &one, 1, static_cast<off_t>(length - 1)) != 1 || ::fsync(fd) != 0) {
        ::close(fd);
        fail("pwrite", p);
    }
    ::close(fd);
    return p;
}

fs::path make_symlink(const fs::path& target, const fs::path& link) {
    if (link.has_parent_path()) fs::create_directories(link.parent_path());
    if (::symlink(target.c_str(), link.c_str()) != 0) fail("symlink", link);
    return link;
}

void set_mtime_offset(const fs::path& p, std::int64_t offset_secs) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // access time unchanged
    // The new time is now plus the offset, so a negative offset ages the file; AT_SYMLINK_NOFOLLOW
    // changes a link itself, not its target.
    times[1].tv_sec = now.tv_sec + static_cast<time_t>(offset_secs);
    times[1].tv_nsec = now.tv_nsec;
    if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("utimensat", p);
}

bool set_mtime_secs(const fs::path& p, std::int64_t secs) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(secs);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail("utimensat", p);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) fail("lstat", p);
    // False when the stored time is not exactly the given second with zero nanoseconds.
    return st.st_mtim.tv_sec == static_cast<time_t>(secs) && st.st_mtim.tv_nsec == 0;
}

std::uint64_t allocated_size(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    // st_blocks counts in 512-byte units, so 8 blocks give 4096; a path that cannot be read counts
    // as 0.
    return 512u * static_cast<std::uint64_t>(st.st_blocks);
}

std::uint64_t tree_allocated_size(const fs::path& p) {
    const auto own = fs::symlink_status(p);
    // The root is checked without following links, and links inside are never counted; subfolders
    // that cannot be read are skipped instead of throwing.
    if (fs::is_regular_file(own)) return allocated_size(p);
    if (!fs::is_directory(own)) return 0;
    std::uint64_t sum = 0;
    const auto opts = fs::directory_options::skip_permission_denied;
    for (auto it = fs::recursive_directory_iterator(p, opts);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && !it->is_symlink()) sum += allocated_size(it->path());
    }
    return sum;
}

fs::path plutil_stand_in() {
    return fs::path(SORVANE_CORE_SOURCE_DIR) / "tests" / "tools" / "plutil";
}

// Returns true only when chmod 000 really stops the folder from being listed; otherwise mode 0755
// is restored and why says which case applied.
bool make_unreadable(const fs::path& dir, std::string* why) {
    if (::chmod(dir.c_str(), 0) != 0) {
        *why = "chmod " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return true;
    ::closedir(d);
    ::chmod(dir.c_str(), 0755);
    *why = permission_bits_apply()
               ? "the folder can still be listed after chmod 000"
               : "this process ignores permission bits (privileged, and they could not be dropped)";
    return false;
}

pid_t fork_alone() {
    // Attaching a handle and finalizing waits for the worker threads to end, because fork copies
    // only the calling thread.
    tbb::task_scheduler_handle workers{tbb::attach{}};
    if (!tbb::finalize(workers, std::nothrow))
        throw std::runtime_error("the task scheduler's worker threads did not end before fork");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    return pid;
}

sorvane_core::FoundItem item_at(const fs::path& p, sorvane_core::RiskClass cls,
                                std::uint64_t size) {
    sorvane_core::FoundItem it;
    // Fixed values for items built directly in tests; only the path, class and size vary.
    it.id = "0123456789ab";
    it.rule_id = "caches";
    it.app = "App";
    it.label = "Cache do App";
    it.description = "d";
    it.cls = cls;
    it.path = p;
    it.size_bytes = size;
    return it;
}

}  // namespace sorvane_test

// Stateless file-system helpers: ids, the walk skip rule, volume capacity, ages, tree sizes.
//
// Thread safety: every function here may be called from any thread at any time; none keeps state
// between calls. `dir_size` runs its walk on the process-wide TBB pool and may itself be called
// from pool tasks (it isolates its own tasks, so a waiting caller never picks up unrelated work).
#include "sorvane_core/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "file_system.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::disk {
namespace {

std::string join(const std::string& dir, const char* name) {
    std::string out;
    out.reserve(dir.size() + 1 + std::char_traits<char>::length(name));
    out += dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// One parallel tree walk. Each folder is read once: its entries are listed, regular files are
// sized with fstatat relative to the open folder, and its subfolders are collected as path
// strings. The folder's handle is closed before any subfolder is visited, so a thread never
// holds more than one folder handle at a time and a walk holds at most one per pool thread.
class TreeWalk {
  public:
    // Reads one folder; adds the sizes of its regular files and appends its subfolders.
    static std::uint64_t read_dir(const std::string& path, bool follow,
                                  std::vector<std::string>& subdirs) {
        auto dir =
            detail::Folder::open(path, follow ? detail::Links::follow : detail::Links::refuse);
        if (!dir) return 0;
        const int dfd = dir->fd();
        std::uint64_t sum = 0;
        while (const dirent* e = dir->next()) {
            const char* name = e->d_name;
            // The listing's type spares a metadata read for folders and for everything that
            // adds nothing (links, devices, pipes, sockets).
            switch (e->d_type) {
                case DT_DIR:
                    subdirs.push_back(join(path, name));
                    continue;
                case DT_REG:
                case DT_UNKNOWN:
                    break;
                default:
                    continue;
            }
            struct stat st {};
            if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                sum += detail::allocated_bytes(st);
            } else if (S_ISDIR(st.st_mode)) {
                subdirs.push_back(join(path, name));
            }
        }
        return sum;
    }

    explicit TreeWalk(tbb::task_group& tg) : tg_(tg) {}

    // Walks one folder and everything below it. All subfolders but the last go to the pool;
    // the last is walked on this thread, which keeps the thread busy without a new task.
    void visit(const std::string& start) {
        std::string path = start;
        std::vector<std::string> subdirs;
        for (;;) {
            subdirs.clear();
            total_.fetch_add(read_dir(path, false, subdirs), std::memory_order_relaxed);
            if (subdirs.empty()) return;
            spawn(subdirs, 0, subdirs.size() - 1);
            path = std::move(subdirs.back());
        }
    }

    void spawn(std::vector<std::string>& dirs, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            tg_.run([this, p = std::move(dirs[i])] { visit(p); });
        }
    }

    void add(std::uint64_t n) { total_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

  private:
    tbb::task_group& tg_;
    std::atomic<std::uint64_t> total_{0};
};

// Walks a folder given as the start of dir_size; `follow` opens it even when it is a link.
std::uint64_t walk_tree(const std::filesystem::path& root, bool follow) {
    std::vector<std::string> subdirs;
    const std::uint64_t own = TreeWalk::read_dir(root.native(), follow, subdirs);
    if (subdirs.empty()) return own;  // a leaf folder needs no task at all
    std::uint64_t below = 0;
    tbb::this_task_arena::isolate([&] {
        tbb::task_group tg;
        TreeWalk walk(tg);
        walk.spawn(subdirs, 0, subdirs.size());
        tg.wait();
        below = walk.total();
    });
    return own + below;
}

}  // namespace

std::string short_hash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // Zero-padded to at least 12 digits, then cut to 12: a digest below 2^48 keeps all of its
    // digits, a longer one keeps its leading 12 significant digits.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012" PRIx64, h);
    return std::string(buf, 12);
}

bool is_skip_dir(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kExact = {
        ".git", ".trash", "node_modules", "$recycle.bin", "system volume information"};
    static constexpr std::array<std::string_view, 3> kSuffix = {".photoslibrary", ".app",
                                                                ".framework"};
    const std::string low = text::lower(name);
    for (std::string_view e : kExact) {
        if (low == e) return true;
    }
    for (std::string_view s : kSuffix) {
        if (std::string_view(low).ends_with(s)) return true;
    }
    return false;
}

std::optional<VolumeUsage> volume_usage(const std::filesystem::path& p) {
    if (paths::has_nul(p.native())) return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
    const auto frag = static_cast<std::uint64_t>(vfs.f_frsize);
    return VolumeUsage{frag * static_cast<std::uint64_t>(vfs.f_blocks),
                       frag * static_cast<std::uint64_t>(vfs.f_bavail)};
}

std::optional<std::uint64_t> age_days(const std::filesystem::path& p) {
    if (paths::has_nul(p.native())) return std::nullopt;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return detail::age_days_of(st);
}

std::uint64_t dir_size(const std::filesystem::path& p) {
    if (p.empty() || paths::has_nul(p.native())) return 0;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) {
        // A starting link to a folder is walked as that folder; a link to anything else, or a
        // dangling one, counts as a link: 0.
        struct stat target {};
        if (::stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return walk_tree(p, true);
        return 0;
    }
    return detail::size_of(p, st);
}

std::uint64_t path_size(const std::filesystem::path& p) {
    if (p.empty() || paths::has_nul(p.native())) return 0;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return detail::size_of(p, st);
}

std::uint64_t now_secs() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace sorvane_core::disk

namespace sorvane_core::detail {

std::uint64_t size_of(const std::filesystem::path& p, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return allocated_bytes(st);
    if (S_ISDIR(st.st_mode)) return disk::walk_tree(p, false);
    return 0;
}

std::optional<std::uint64_t> age_days_of(const struct stat& st) {
    const timespec m = mtime_spec(st);
    if (m.tv_nsec < 0 || m.tv_nsec >= 1'000'000'000) return std::nullopt;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
    std::int64_t ds = static_cast<std::int64_t>(now.tv_sec);
    const std::int64_t ms = static_cast<std::int64_t>(m.tv_sec);
    long dns = now.tv_nsec - m.tv_nsec;
    if (dns < 0) {
        // Borrow one second; done on the clock side so the comparison below stays exact.
        if (ds == INT64_MIN) return std::nullopt;
        --ds;
        dns += 1'000'000'000;
    }
    if (ds < ms) return std::nullopt;  // modified after now
    // The true difference is below 2^64, so unsigned wrap-around arithmetic gives it exactly.
    const std::uint64_t secs = static_cast<std::uint64_t>(ds) - static_cast<std::uint64_t>(ms);
    return secs / 86'400;
}

}  // namespace sorvane_core::detail

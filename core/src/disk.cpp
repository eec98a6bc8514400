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

#include <algorithm>
#include <array>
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
#include "tree_walk.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace sorvane_core::disk {
namespace {

// Walks a folder given as the start of dir_size; `follow` opens it even when it is a link.
std::uint64_t walk_tree(const std::filesystem::path& root, bool follow) {
    auto dir =
        detail::Folder::open(root.native(), follow ? detail::Links::follow : detail::Links::refuse);
    if (!dir) return 0;
    return detail::tree_sum(std::move(*dir), root.native(), detail::AllFiles{});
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
    // Walks ask this of every folder they meet: ASCII names (nearly all) are lower-cased here,
    // without the full Unicode mapping, which gives the same bytes for them.
    std::string low;
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        low.resize(name.size());
        std::transform(name.begin(), name.end(), low.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
    } else {
        low = text::lower(name);
    }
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

std::vector<std::uint64_t> sizes_in(int dirfd, const std::string& folder_path,
                                    const std::vector<EntryStatus>& entries) {
    std::vector<std::uint64_t> out(entries.size(), 0);
    std::vector<std::string> folders;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& st = entries[i].st;
        if (!st) continue;
        if (S_ISREG(st->st_mode)) out[i] = allocated_bytes(*st);
        if (S_ISDIR(st->st_mode)) {
            folders.push_back(entries[i].name);
            at.push_back(i);
        }
    }
    if (folders.empty()) return out;
    const auto sums = tree_sums_in(dirfd, folder_path, folders, AllFiles{});
    for (std::size_t k = 0; k < at.size(); ++k) out[at[k]] = sums[k];
    return out;
}

std::vector<EntryStatus> statuses_in(int dirfd, std::vector<std::string> names) {
    std::vector<EntryStatus> out(names.size());
    // Chunks of kStatusesPerTask entries: a short list (a home's dozen folders) is read on the
    // calling thread, without waking the pool for a few microseconds of work just before the
    // walks that need all of it.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names.size(), kStatusesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              struct stat st;
                              if (::fstatat(dirfd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                                  out[i].st = st;
                              out[i].name = std::move(names[i]);
                          }
                      });
    return out;
}

std::optional<std::uint64_t> age_days_of(const struct stat& st) {
    const FileTime m = mtime_of(st);
    if (m.nsec < 0 || m.nsec >= 1'000'000'000) return std::nullopt;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
    const FileTime n{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};
    if (m > n) return std::nullopt;  // modified after now
    return whole_days(m, n);
}

}  // namespace sorvane_core::detail

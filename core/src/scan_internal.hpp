// Small helpers shared by the core's sources that read names and file status (not part of the
// public interface).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane_core::detail {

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

// The bytes a file occupies on disk: 512 x its blocks.
inline std::uint64_t allocated_bytes(const struct stat& st) {
    return st.st_blocks > 0 ? 512u * static_cast<std::uint64_t>(st.st_blocks) : 0;
}

// The allocated size of a path whose own status (lstat) is `st`, without reading that status
// again: a regular file its blocks, a folder its whole tree (as disk::dir_size), anything else 0.
std::uint64_t size_of(const std::filesystem::path& p, const struct stat& st);

// Whole days since the modification time of a status (as disk::age_days); empty for a time in
// the future or one the system cannot have given.
std::optional<std::uint64_t> age_days_of(const struct stat& st);

}  // namespace sorvane_core::detail

// Small helpers shared by the scan and health sources (not part of the public interface).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A status's modification time (POSIX names the field st_mtim, Apple st_mtimespec).
template <class Stat>
std::chrono::system_clock::time_point mtime_of(const Stat& st) {
    const auto ts = [&] {
        if constexpr (requires { st.st_mtim; }) {
            return st.st_mtim;
        } else {
            return st.st_mtimespec;
        }
    }();
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// The components of a path's bytes as the component-wise path tests see them: "/" first for an
// absolute path, then every name; repeated and trailing separators and "." are ignored, except
// a "." that begins a relative path.
inline std::vector<std::string_view> components(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    if (!s.empty() && s.front() == '/') {
        out.emplace_back("/");
    } else if (s == "." || s.starts_with("./")) {
        out.emplace_back(".");
        pos = 1;
    }
    while (pos < s.size()) {
        while (pos < s.size() && s[pos] == '/') ++pos;
        std::size_t end = s.find('/', pos);
        if (end == std::string_view::npos) end = s.size();
        std::string_view name = s.substr(pos, end - pos);
        pos = end;
        if (!name.empty() && name != ".") out.push_back(name);
    }
    return out;
}

// Orders paths component by component: the root before "." before ".." before names, names by
// their bytes; a path that is a leading run of another comes first.
inline int compare_components(std::string_view a, std::string_view b) {
    const auto ca = components(a);
    const auto cb = components(b);
    auto rank = [](std::string_view c) { return c == "/" ? 0 : c == "." ? 1 : c == ".." ? 2 : 3; };
    for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i) {
        const int ra = rank(ca[i]);
        const int rb = rank(cb[i]);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (const int c = ca[i].compare(cb[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

}  // namespace sorvane_core::detail

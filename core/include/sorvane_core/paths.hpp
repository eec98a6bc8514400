// Component-wise path tests used wherever a path must lie under a folder, and the component
// order used to sort and compare paths.
//
// A path's components, as these tests see them: "/" first for an absolute path, then every name
// between separators, compared byte for byte. Repeated and trailing separators and "." are
// ignored, except a "." that begins a relative path, which stays a component of its own; ".."
// is not resolved.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_core/os_error.hpp"

namespace sorvane_core::paths {

// The refusal text of a path holding a NUL byte.
inline constexpr const char* kNulByte = "file name contained an unexpected NUL byte";

// Whether the bytes hold a NUL byte. Such a path cannot be handed to the system: c_str() would
// end it early and name a different file.
inline bool has_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// Whether the path's bytes are valid UTF-8: only such a path can be recorded faithfully in a
// stored JSON file (the quarantine index, the settings file); replies show any other with
// U+FFFD in place of the undecodable bytes.
bool is_utf8(const std::filesystem::path& p);

// The canonical path (every link, "." and ".." resolved by the system), or the system error;
// EINVAL for a path holding a NUL byte.
std::expected<std::filesystem::path, OsError> real_path(const std::filesystem::path& p);

// The same with the failure as the user reads it: kNulByte for a path holding a NUL byte, else
// the system's error text.
std::expected<std::filesystem::path, std::string> real_path_text(const std::filesystem::path& p);

// The components of a path's bytes (views into `path`).
std::vector<std::string_view> components(std::string_view path);

// True when `folder`'s components are a leading run of `p`'s components (the folder itself
// included). An absolute path never lies under a relative one (nor the reverse); the empty path
// is a prefix of everything.
bool is_under(const std::filesystem::path& p, const std::filesystem::path& folder);

// Orders paths component by component: the root before "." before ".." before names, names by
// their bytes; a path that is a leading run of another comes first. Negative, 0 or positive.
int compare(std::string_view a, std::string_view b);

}  // namespace sorvane_core::paths

// A list of folders indexed for the component-wise prefix tests (not part of the public
// interface): for one path, which folders hold it and which lie inside it, in time that grows
// with the path's depth and the logarithm of the list's length, not with the length itself.
// The user's protected folders (thousands of them) are checked this way for every finding of a
// scan, every finding of a plan and every entry of a folder map.
//
// The tests are those of paths::is_under: components compared byte for byte, repeated and
// trailing separators and "." ignored, ".." not resolved, an absolute path never under a
// relative folder (nor the reverse), and the empty path above every path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane_core::detail {

// The form in which a folder the user names is compared with real paths: an absolute one by its
// real path when the system can resolve it, else as given; a relative or empty one as given,
// never resolved against the working folder (which has nothing to do with the user's files).
std::filesystem::path real_if_absolute(const std::filesystem::path& p);

class FolderIndex {
  public:
    FolderIndex() = default;
    explicit FolderIndex(const std::vector<std::filesystem::path>& folders);

    bool empty() const { return sorted_.empty(); }

    // The position (in the list given) of the first folder that holds `p` (`p` itself
    // included).
    std::optional<std::size_t> first_above(const std::filesystem::path& p) const;
    // The position of the first folder that lies inside `p` (`p` itself included).
    std::optional<std::size_t> first_below(const std::filesystem::path& p) const;
    // The position of the first folder that holds `p` or lies inside it.
    std::optional<std::size_t> first_overlap(const std::filesystem::path& p) const;
    // Whether some folder holds `p`.
    bool holds(const std::filesystem::path& p) const { return first_above(p).has_value(); }
    // Whether some folder has exactly `p`'s components.
    bool has(const std::filesystem::path& p) const;

  private:
    // A path's key: its components, each escaped so that it holds no NUL byte, joined by NUL.
    // The folders inside a path then have keys that are the path's key itself or begin with it
    // and a NUL: one run of the sorted keys.
    static std::string key_of(std::string_view path);
    static void append_component(std::string& key, std::string_view component, bool first);

    // The smallest position among sorted_[from, to).
    std::size_t min_position(std::size_t from, std::size_t to) const;

    std::unordered_map<std::string, std::size_t> first_at_;  // key -> smallest position
    std::vector<std::string> sorted_;                        // distinct keys, sorted
    // least_[k][i]: the smallest position among the 2^k keys sorted_[i, i + 2^k).
    std::vector<std::vector<std::size_t>> least_;
};

}  // namespace sorvane_core::detail

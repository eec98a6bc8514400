/*
 * Answers, for one path, which listed folders hold it or lie inside it, by turning every path into
 * a key of escaped components joined by NUL bytes. The constructor keeps each distinct key's
 * smallest list position, sorts the keys and builds a table of minimum positions over runs of
 * sorted keys. first_above probes each prefix of the path's key in the map, while first_below
 * finds the sorted run of keys that start with the path's key and asks the table for the smallest
 * position in it.
 */
#include "folder_index.hpp"

#include <algorithm>
#include <bit>

#include "sorvane_core/paths.hpp"

namespace sorvane_core::detail {

namespace fs = std::filesystem;

fs::path real_if_absolute(const fs::path& p) {
    if (!p.is_absolute()) return p;
    auto r = paths::real_path(p);
    return r ? std::move(*r) : p;
}

void FolderIndex::append_component(std::string& key, std::string_view component, bool first) {
    if (!first) key.push_back('\0');
    for (const char c : component) {
        // NUL becomes "\1\1" and \1 becomes "\1\2", so no escaped component contains a NUL and a
        // NUL in the key is always a separator.
        if (c == '\0' || c == '\1') {
            key.push_back('\1');
            key.push_back(static_cast<char>(c + 1));
        } else {
            key.push_back(c);
        }
    }
}

std::string FolderIndex::key_of(std::string_view path) {
    std::string key;
    bool first = true;
    for (const std::string_view c : paths::components(path)) {
        append_component(key, c, first);
        first = false;
    }
    return key;
}

FolderIndex::FolderIndex(const std::vector<fs::path>& folders) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // try_emplace keeps the first position of a repeated folder, so a duplicate later in the
        // list never wins.
        first_at_.try_emplace(key_of(folders[i].native()), i);
    }
    sorted_.reserve(first_at_.size());
    for (const auto& [key, pos] : first_at_) sorted_.push_back(key);
    std::sort(sorted_.begin(), sorted_.end());
    std::vector<std::size_t> level(sorted_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) level[i] = first_at_.at(sorted_[i]);
    least_.push_back(std::move(level));
    // Level k holds minima over runs of 2^k keys; with 5 keys, width 1 builds level 1 (4 entries)
    // and width 2 builds level 2 (2 entries), then 8 > 5 stops.
    for (std::size_t width = 1; 2 * width <= sorted_.size(); width *= 2) {
        const auto& below = least_.back();
        std::vector<std::size_t> next(sorted_.size() - 2 * width + 1);
        for (std::size_t i = 0; i < next.size(); ++i) {
            next[i] = std::min(below[i], below[i + width]);
        }
        least_.push_back(std::move(next));
    }
}

std::size_t FolderIndex::min_position(std::size_t from, std::size_t to) const {
    // Needs from < to; two runs of 2^k keys cover the range, e.g. from=1, to=6: k=2, and keys 1–4
    // and 2–5 are compared.
    const std::size_t k = static_cast<std::size_t>(std::bit_width(to - from)) - 1;
    return std::min(least_[k][from], least_[k][to - (std::size_t{1} << k)]);
}

std::optional<std::size_t> FolderIndex::first_above(const fs::path& p) const {
    if (empty()) return std::nullopt;
    std::optional<std::size_t> best;
    auto consider = [&](const std::string& key) {
        if (auto it = first_at_.find(key); it != first_at_.end()) {
            if (!best || it->second < *best) best = it->second;
        }
    };
    std::string key;
    consider(key);  // the empty path holds everything
    bool first = true;
    // Every prefix of `p` is probed, so a folder at any depth above `p` is found.
    for (const std::string_view c : paths::components(p.native())) {
        append_component(key, c, first);
        first = false;
        consider(key);
    }
    return best;
}

std::optional<std::size_t> FolderIndex::first_below(const fs::path& p) const {
    if (empty()) return std::nullopt;
    const std::string key = key_of(p.native());
    if (key.empty()) {
        return min_position(0, sorted_.size());  // every folder lies inside the empty path
    }
    // The key itself, then every key continuing it with a NUL; "\1" sorts right after those.
    const auto from = std::lower_bound(sorted_.begin(), sorted_.end(), key);
    const auto to = std::lower_bound(from, sorted_.end(), key + '\1');
    if (from == to) return std::nullopt;
    return min_position(static_cast<std::size_t>(from - sorted_.begin()),
                        static_cast<std::size_t>(to - sorted_.begin()));
}

std::optional<std::size_t> FolderIndex::first_overlap(const fs::path& p) const {
    const auto above = first_above(p);
    const auto below = first_below(p);
    if (above && below) return std::min(*above, *below);
    return above ? above : below;
}

bool FolderIndex::has(const fs::path& p) const {
    return first_at_.contains(key_of(p.native()));
}

}  // namespace sorvane_core::detail

// The quarantine folder's layout and the small path and folder helpers every store operation
// shares (not part of the public interface).
//
// Inside the quarantine folder `root`:
//   index.json, index.json.tmp, index.lock   the index, its replacement and the writers' lock
//   <id>/<name>                              an entry folder holding the moved item
//   .records/<id>.json                       each entry's own record (see records.hpp)
//   .removing/                               entry folders being purged
// Names beginning with "." or "index." can be no entry's id, so none of them meets an item.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../file_system.hpp"
#include "sorvane_core/os_error.hpp"
#include "sorvane_core/quarantine.hpp"

namespace sorvane_core::quarantine::layout {

inline constexpr const char* kIndex = "index.json";
inline constexpr const char* kLock = "index.lock";
inline constexpr const char* kRecords = ".records";
inline constexpr const char* kRemoving = ".removing";
inline constexpr const char* kRecordSuffix = ".json";

// The path's components (views into it) without a leading ".": "/" first for an absolute path
// (however many separators it starts with), then the names between separators; the empty names
// of repeated or trailing separators and "." are left out.
std::vector<std::string_view> components(const std::filesystem::path& p);

// The path without repeated or trailing separators and "." components.
std::filesystem::path tidy(const std::filesystem::path& p);

// The components of `p` below `base`, joined by "/", when `p` lies strictly below `base`
// (component-wise) and has no ".." component; none otherwise.
std::optional<std::string> relative_below(const std::filesystem::path& p,
                                          const std::filesystem::path& base);

// The folder part and the last name of a relative path of plain names ("a/b/c": "a/b", "c").
std::pair<std::string_view, std::string_view> split_last(std::string_view rel);

// A single plain name: no separator, not "." or "..", no NUL byte.
bool is_plain_name(std::string_view s);

// Names of the store's own files and folders, which no entry folder may take.
inline bool is_store_name(std::string_view s) {
    return s.starts_with('.') || s.starts_with("index.");
}

// Entries that have a record: those whose id is a plain name of the store's making.
inline bool has_record_name(std::string_view id) {
    return is_plain_name(id) && !is_store_name(id);
}

inline std::string record_name(std::string_view id) {
    return std::string(id) + kRecordSuffix;
}

// Nanoseconds since the Unix epoch (0 before it).
std::int64_t unix_nanos();

// Creates the folder and its missing parents (0777 before the umask; an existing one is fine).
std::expected<void, IoError> make_dirs(const std::filesystem::path& p);

// Whether anything, also a dangling link, lies at `name` inside the open folder `dir`.
bool exists_at(int dir, const char* name);

// Opens the folder `rel` below `dir` (see detail::open_folder_below); an empty `rel` is `dir`.
inline std::expected<detail::Fd, OsError> folder_below(int dir, std::string_view rel,
                                                       bool create = false) {
    return detail::open_folder_below(dir, rel, create);
}

// Removes an entry folder when it is empty (errors ignored).
void remove_entry_folder_if_empty(int root, std::string_view id);

// ---- where an item lies outside the store --------------------------------------------------

// The folder that holds a place (an absolute path from "/", a relative one from the working
// folder) and the place's own name.
struct PlaceParent {
    std::string folder;  // the tidy folder path
    std::string name;
};

std::optional<PlaceParent> split_place(const std::filesystem::path& place);

// The folder `folder` of a PlaceParent, opened one component at a time without following links.
std::expected<detail::Fd, OsError> open_place_folder(const std::string& folder, bool absolute);

// Whether a link lies on the way to the folder `rel` below `dir` (components looked at one by
// one without following links, up to the first that is missing).
bool link_on_the_way(int dir, std::string_view rel);

// The real folder (existing) that `home`/`rel` names through links, opened from the root
// without following any, when it lies inside the real home folder and outside the real `root`.
std::optional<detail::Fd> linked_place_in_home(const std::filesystem::path& home,
                                               std::string_view rel,
                                               const std::filesystem::path& root);

}  // namespace sorvane_core::quarantine::layout

// Small stateless file-system helpers shared by every analysis module. None of them fails:
// each failure becomes a neutral value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane_core::disk {

// First 12 lowercase hex digits of the zero-padded 64-bit FNV-1a digest of the bytes.
std::string short_hash(std::string_view text);

// Whether tree walks must not descend into a folder of this name (compared lower-cased).
bool is_skip_dir(std::string_view name);

// The capacity of a volume and the part of it a user may still fill.
struct VolumeUsage {
    std::uint64_t total = 0;      // bytes
    std::uint64_t available = 0;  // bytes available to unprivileged users

    bool operator==(const VolumeUsage&) const = default;
};

// The usage of the volume holding the path; none when it cannot be read.
std::optional<VolumeUsage> volume_usage(const std::filesystem::path& p);

// Whole days since the path's own modification time (lstat); empty on error or future time.
std::optional<std::uint64_t> age_days(const std::filesystem::path& p);

// Allocated size (512 x blocks of regular files) of a file or folder tree, links not followed
// below the start; a start link to a folder is walked as that folder. Unreadable parts count 0.
std::uint64_t dir_size(const std::filesystem::path& p);

// Allocated size of one path by its own lstat: a regular file its blocks, a folder dir_size,
// anything else 0.
std::uint64_t path_size(const std::filesystem::path& p);

// Current Unix time in whole seconds; 0 before the epoch.
std::uint64_t now_secs();

}  // namespace sorvane_core::disk

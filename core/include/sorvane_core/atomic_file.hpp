// Stored files (the settings, the quarantine index) are read whole and replaced in one step:
// the new content goes to a sibling whose name adds ".tmp", is flushed to disk, and one rename
// puts it in the target's place, so a crash or power loss leaves the old file or the whole new
// one, never a part.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane_core/os_error.hpp"

namespace sorvane_core::atomic_file {

// Whether a symbolic link found at the temporary name is followed when it is opened.
enum class TempLink { follow, refuse };

// The whole content of the file; empty when it cannot be opened or read, or when the path holds
// a NUL byte (the system would act on the shorter path before it).
std::optional<std::string> read(const std::filesystem::path& file);

// Replaces `dir`/`name` with `content`: writes `dir`/`name`".tmp" (created or truncated, mode
// 0666 before the umask), flushes and closes it, renames it over the target, then flushes the
// folder so the rename itself is durable. The system error of the first step that fails; a failure
// before the rename leaves the target unchanged (and any temporary file in place). The folder
// flush comes after the target is already replaced and is best effort: its failure is no error.
// The caller checks the path for NUL bytes.
std::expected<void, OsError> replace(const std::filesystem::path& dir, std::string_view name,
                                     std::string_view content, TempLink temp_link);

}  // namespace sorvane_core::atomic_file

// Stored files (the settings, the quarantine index) are read whole and replaced in one step:
// the new content goes to a sibling whose name adds ".tmp", is flushed to disk, and one rename
// puts it in the target's place, so a crash or power loss leaves the old file or the whole new
// one, never a part.
//
// Readers take only regular files of a bounded size and never wait on open: a FIFO, a device or
// a link to one, a folder or a file larger than the caller's limit is refused, not read.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "sorvane_core/os_error.hpp"

namespace sorvane_core::atomic_file {

// Whether a symbolic link at the file's own place is followed when it is opened for reading.
enum class FinalLink { follow, refuse };

// The whole content of the regular file `name` inside the open folder `dir` (AT_FDCWD: `name`
// is a path). Fails with the system error: ENOENT when nothing is there, ELOOP for a link when
// links are refused, EINVAL when it is not a regular file (a folder, FIFO, device or socket),
// EFBIG when it holds more than `max_bytes`, EINVAL for a name holding a NUL byte.
std::expected<std::string, OsError> read_at(int dir, const std::filesystem::path& name,
                                            std::size_t max_bytes, FinalLink link);

// The whole content of the file open as `fd` (opened for reading, without waiting on a FIFO),
// with the same refusals as read_at.
std::expected<std::string, OsError> read_open(int fd, std::size_t max_bytes);

// read_at with a path.
std::expected<std::string, OsError> read(const std::filesystem::path& file, std::size_t max_bytes,
                                         FinalLink link);

// Replaces `name` inside the open folder `dir` with `content`: removes whatever file or link
// lies at `name`".tmp" (a link there is removed, never followed), creates that name afresh
// (exclusively, mode 0666 before the umask), writes, flushes and closes it, renames it over the
// target, then flushes the folder so the rename itself is durable. The system error of the
// first step that fails; a failure leaves the target unchanged and removes the temporary file. The
// folder flush comes after the target is already replaced and is best effort: its failure is no
// error.
//
// Two writers must not replace one file at the same time (they share the temporary name): the
// caller holds the file's writers' lock (detail::FileLock).
std::expected<void, OsError> replace_at(int dir, std::string_view name, std::string_view content);

// Writes one piece of a new content: 0 or the errno that stopped it.
using Writer = std::function<int(std::string_view)>;
// replace_at with the content handed over in pieces: `produce` calls the writer with each piece
// in order and gives 0, or an errno that stops the replacement as a failed write does (the
// target unchanged, the temporary file removed). A large content is then never held whole.
std::expected<void, OsError> replace_at(int dir, std::string_view name,
                                        const std::function<int(const Writer&)>& produce);

// replace_at on the folder at the path `dir` (EINVAL for a path holding a NUL byte).
std::expected<void, OsError> replace(const std::filesystem::path& dir, std::string_view name,
                                     std::string_view content);

}  // namespace sorvane_core::atomic_file

// Unpacking an update archive (a gzip-compressed tar holding one application bundle) into an
// empty folder, refusing everything that could write outside that folder or that does not
// belong in a bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace sorvane_host::update {

struct UnpackLimits {
    std::uint64_t max_bytes = 0;    // the sum of the files' lengths
    std::uint64_t max_entries = 0;  // entries of the archive
};

// Unpacks `archive` into the empty folder open as `dir_fd` and gives the name of the one
// top-level folder, whose name ends in ".app". Refused, with a text naming the entry: an
// absolute name, a ".." component, a symbolic link whose target is absolute or leaves the
// bundle, a hard link to a name outside the bundle, a device file, FIFO or socket, an entry
// below a link, anything beside the one bundle folder, more than the limits, folders nested
// deeper than 128 levels, a file named twice, and an archive that cannot be read. Files keep
// their permission bits (without set-id bits) and modification times; every file and folder is
// flushed to the disk before this returns. On failure the folder may hold a partial tree: the
// caller removes it.
std::expected<std::string, std::string> unpack_bundle(std::span<const std::uint8_t> archive,
                                                      int dir_fd, const UnpackLimits& limits);

}  // namespace sorvane_host::update

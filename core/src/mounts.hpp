// Where other file systems are mounted (not part of the public interface). Platform code, in
// mounts_<platform>.cpp: a folder holding a mount point must never be cleaned or purged as if
// the mounted files were its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace sorvane_core::detail {

// The mount points of the system as it lists them now (canonical paths); empty when the list
// cannot be read.
std::vector<std::filesystem::path> mount_points();

// Whether the open folder `fd` is the root of a mount or lies on another device than `dev`:
// entering it would leave the file system of `dev` (also a bind mount of the same device).
bool is_other_mount(int fd, dev_t dev);

}  // namespace sorvane_core::detail

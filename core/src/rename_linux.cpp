// The exclusive rename on Linux: renameat2 with RENAME_NOREPLACE.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "file_system.hpp"

namespace sorvane_core::detail {

int rename_exclusive(int from_dir, const char* from, int to_dir, const char* to) {
    if (!rename_fallback_on()) {
        if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
        // FUSE, NFS and 9p refuse the flag itself; any other answer is the rename's own.
        if (errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
            return errno;
    }
    return rename_without_replacing(from_dir, from, to_dir, to);
}

}  // namespace sorvane_core::detail

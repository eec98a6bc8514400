// The exclusive rename on macOS: renameatx_np with RENAME_EXCL.
#include <stdio.h>

#include <cerrno>

#include "file_system.hpp"

namespace sorvane_core::detail {

int rename_exclusive(int from_dir, const char* from, int to_dir, const char* to) {
    if (!rename_fallback_on()) {
        if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0) return 0;
        // Network and FUSE file systems may refuse the flag itself.
        if (errno != EINVAL && errno != ENOTSUP) return errno;
    }
    return rename_without_replacing(from_dir, from, to_dir, to);
}

}  // namespace sorvane_core::detail

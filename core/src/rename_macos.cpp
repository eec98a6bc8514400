// The exclusive rename on macOS: renameatx_np with RENAME_EXCL.
#include <stdio.h>

#include <cerrno>

#include "file_system.hpp"

namespace sorvane_core::detail {

int rename_exclusive(int from_dir, const char* from, int to_dir, const char* to) {
    return ::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0 ? 0 : errno;
}

}  // namespace sorvane_core::detail

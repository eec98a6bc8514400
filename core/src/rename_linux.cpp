// The exclusive rename on Linux: renameat2 with RENAME_NOREPLACE.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "file_system.hpp"

namespace sorvane_core::detail {

int rename_exclusive(int from_dir, const char* from, int to_dir, const char* to) {
    return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace sorvane_core::detail

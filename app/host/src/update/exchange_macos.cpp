// The atomic exchange of two paths on macOS: renameatx_np with RENAME_SWAP.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "install.hpp"

namespace sorvane_host::update {

int exchange_paths(int dir_a, const char* a, int dir_b, const char* b) {
    return ::renameatx_np(dir_a, a, dir_b, b, RENAME_SWAP) == 0 ? 0 : errno;
}

bool exchange_unsupported(int err) {
    return err == ENOTSUP || err == EINVAL || err == ENOSYS;
}

}  // namespace sorvane_host::update

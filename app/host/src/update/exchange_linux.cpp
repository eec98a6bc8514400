// The atomic exchange of two paths on Linux: renameat2 with RENAME_EXCHANGE.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "install.hpp"

namespace sorvane_host::update {

int exchange_paths(int dir_a, const char* a, int dir_b, const char* b) {
    return ::renameat2(dir_a, a, dir_b, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool exchange_unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

}  // namespace sorvane_host::update

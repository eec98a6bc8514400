// Mount points on macOS: getmntinfo; a mount shows as another device.
#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>
#include <sys/ucred.h>

#include "mounts.hpp"

namespace sorvane_core::detail {

std::vector<std::filesystem::path> mount_points() {
    std::vector<std::filesystem::path> out;
    struct statfs* mounts = nullptr;
    const int n = ::getmntinfo(&mounts, MNT_NOWAIT);
    for (int i = 0; i < n; ++i) out.emplace_back(mounts[i].f_mntonname);
    return out;
}

bool is_other_mount(int fd, dev_t dev) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || st.st_dev != dev;
}

}  // namespace sorvane_core::detail

// Mount points on Linux: /proc/self/mountinfo, and statx's mount-root attribute, which also
// tells a bind mount of the same device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mounts.hpp"

namespace sorvane_core::detail {
namespace {

// A mount point as mountinfo writes it: space, tab, line break and backslash as three octal
// digits after a backslash.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

std::vector<std::filesystem::path> mount_points() {
    std::vector<std::filesystem::path> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (fields >> id >> parent >> dev >> root >> point) out.emplace_back(unescape(point));
    }
    return out;
}

bool is_other_mount(int fd, dev_t dev) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) {
        struct stat st {};
        return ::fstat(fd, &st) != 0 || st.st_dev != dev;
    }
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
    return makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev;
}

}  // namespace sorvane_core::detail

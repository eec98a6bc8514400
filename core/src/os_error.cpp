#include <cstring>
#include <string>

#include "sorvane_core/text.hpp"

namespace sorvane_core::text {

std::string os_error(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace sorvane_core::text

#include <cstring>
#include <string>

#include "sorvane_core/text.hpp"

namespace sorvane_core::text {

namespace {
// strerror_r comes in two flavours: GNU's returns the text (maybe not in the buffer), the
// POSIX one (macOS) fills the buffer and returns a status. Overloads pick the right reading.
[[maybe_unused]] const char* pick(const char* gnu_result, const char*) {
    return gnu_result;
}
[[maybe_unused]] const char* pick(int posix_status, const char* buf) {
    return posix_status == 0 ? buf : "Unknown error";
}
}  // namespace

std::string os_error(int err) {
    char buf[256] = {};
    const char* msg = pick(strerror_r(err, buf, sizeof buf), buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

}  // namespace sorvane_core::text

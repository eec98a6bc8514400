#include "sorvane_core/os_error.hpp"

#include <cstring>

namespace sorvane_core {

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

std::string OsError::text() const {
    char buf[256] = {};
    const char* msg = pick(strerror_r(code, buf, sizeof buf), buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace sorvane_core

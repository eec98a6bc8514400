// Root ignores permission bits through three capabilities. Tests need folders that really
// cannot be read, so the test process drops them from its effective set before main() runs.
// Capabilities belong to threads on Linux and new threads copy their creator's sets, so doing
// it during static initialisation (no other thread exists yet) covers every later thread,
// TBB's workers included. Only the effective set is lowered; nothing else changes.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fixture.hpp"

namespace sorvane_test {
namespace {

bool drop_override_capabilities() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;  // the calling thread
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    // Report the outcome as it stands: none of the three may remain effective.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if ((data[cap / 32].effective & (1u << (cap % 32))) != 0) return false;
    }
    return true;
}

const bool g_dropped = drop_override_capabilities();

}  // namespace

bool permission_bits_apply() {
    return g_dropped;
}

}  // namespace sorvane_test

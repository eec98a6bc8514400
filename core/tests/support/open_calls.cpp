// The open and openat that a test program puts in front of the C library's (see open_calls.hpp).
#include "open_calls.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>

namespace {

std::atomic<sorvane_test::OpenHook> g_hook{nullptr};

// The calls' shared body: the mode is read only when the flags say one follows.
int forward_open(int dirfd, const char* path, int flags, va_list ap) {
    const mode_t mode =
        (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, mode_t) : 0;
    if (const auto hook = g_hook.load()) hook(dirfd, path);
    return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
}

}  // namespace

namespace sorvane_test {
void set_open_hook(OpenHook hook) {
    g_hook.store(hook);
}
}  // namespace sorvane_test

extern "C" {
int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = forward_open(AT_FDCWD, path, flags, ap);
    va_end(ap);
    return fd;
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = forward_open(dirfd, path, flags, ap);
    va_end(ap);
    return fd;
}
}

// A test program that links open_calls.cpp puts its own open and openat in front of the C
// library's (the program's own definitions win for the whole process, the library's internal
// calls included). Each call first runs the hook set here, if any, then opens with the system
// call itself.
#pragma once

namespace sorvane_test {

// Called with the folder handle (AT_FDCWD for open) and the path of every open before it is
// made, on the calling thread.
using OpenHook = void (*)(int dirfd, const char* path);

// Sets the hook for every later open (null: none).
void set_open_hook(OpenHook hook);

}  // namespace sorvane_test

// sorvane-bench-dir-size PATH: prints disk::dir_size of PATH in bytes. The benchmark runner
// starts it as a child process per measured run, like the peers it is compared with.
#include <cinttypes>
#include <cstdio>

#include "sorvane_core/disk.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sorvane-bench-dir-size PATH\n");
        return 2;
    }
    std::printf("%" PRIu64 "\n", sorvane_core::disk::dir_size(argv[1]));
    return 0;
}

// sorvane-bench-core MODE PATH: one call of a core walk over PATH per process, so that the
// benchmark runner can time it and read its peak memory alone, like the peers it is compared with.
//
//   dir_size  disk::dir_size of PATH; prints "<KiB> KiB"
//   map       map::map_dir of PATH with no entry limit; prints "<KiB> KiB in <n> entries"
//   scan      a full scan with PATH as the home folder, as the scan command runs it when not
//             fast; prints "<n> items, regenerable <b>, recoverable <b>, protected <b>,
//             <n> warnings, <n> issues"
//
// Folders and the scan's settings are those of PATH as the home folder, with default settings.
// The lines match the runner's summaries of the headless driver's replies, so both can be compared.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

#include "sorvane_core/disk.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/map.hpp"
#include "sorvane_core/scan.hpp"
#include "sorvane_core/settings.hpp"

namespace {

int dir_size(const char* path) {
    std::printf("%" PRIu64 " KiB\n", sorvane_core::disk::dir_size(path) / 1024);
    return 0;
}

int map(const char* path) {
    const auto env = sorvane_core::Env::for_home(path);
    const sorvane_core::settings::Settings settings;
    const auto nodes =
        sorvane_core::map::map_dir(env, settings, path, std::numeric_limits<std::size_t>::max());
    if (!nodes) {
        std::fprintf(stderr, "%s: %s\n", path, nodes.error().text().c_str());
        return 1;
    }
    std::uint64_t total = 0;
    for (const auto& n : *nodes) total += n.size_bytes;
    std::printf("%" PRIu64 " KiB in %zu entries\n", total / 1024, nodes->size());
    return 0;
}

int scan(const char* path) {
    const auto env = sorvane_core::Env::for_home(path);
    const sorvane_core::settings::Settings settings;
    sorvane_core::scan::ScanOptions opts;
    opts.stale_days = 90;
    opts.measure_protected = true;
    opts.include_health = true;
    const auto r = sorvane_core::scan::scan(env, settings, opts);
    std::printf("%zu items, regenerable %" PRIu64 ", recoverable %" PRIu64 ", protected %" PRIu64
                ", %zu warnings, %zu issues\n",
                r.items.size(), r.totals.regenerable_bytes, r.totals.recoverable_bytes,
                r.totals.protected_bytes, r.warnings.size(), r.issues.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::printf("usage: sorvane-bench-core dir_size|map|scan PATH\n");
        return 0;
    }
    if (argc == 3) {
        const std::string_view mode = argv[1];
        if (mode == "dir_size") return dir_size(argv[2]);
        if (mode == "map") return map(argv[2]);
        if (mode == "scan") return scan(argv[2]);
    }
    std::fprintf(stderr, "usage: sorvane-bench-core dir_size|map|scan PATH\n");
    return 2;
}

// sorvane-bench-scan: a full scan of a home tree timed against the folder map of the same tree
// (the bar: the scan costs at most 3x the map) and against `du -s`.
//
//   sorvane-bench-scan --tree DIR [--runs N]
//       Runs every case as a child process (posix_spawn, no shell): one warm-up round, then N
//       rounds (default 7) in which the cases take turns, so background load hits all alike.
//       Prints the median and fastest wall time and the peak RSS of each case (wait4's rusage of
//       that child), the ratios and whether the bar is met. Exit status: 0 when the bar is met,
//       1 when it is missed, 2 on a usage or run error.
//   sorvane-bench-scan --scan PATH
//       Measured case: one scan::scan with PATH as the home folder, default settings, the
//       protected total measured and the health check on; prints the item count and totals.
//   sorvane-bench-scan --map PATH
//       Measured case: the folder map of PATH (map::map_dir, no limit); prints its total.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sorvane_core/env.hpp"
#include "sorvane_core/map.hpp"
#include "sorvane_core/scan.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/text.hpp"

extern char** environ;

namespace {

int measure_scan(const char* path) {
    const auto env = sorvane_core::Env::for_home(path);
    const sorvane_core::settings::Settings settings;
    sorvane_core::scan::ScanOptions opts;
    opts.stale_days = 90;
    opts.measure_protected = true;
    opts.include_health = true;
    const auto r = sorvane_core::scan::scan(env, settings, opts);
    std::printf("%zu items, regenerable %" PRIu64 ", recoverable %" PRIu64 ", protected %" PRIu64
                ", %zu warnings, %zu issues, took %" PRIu64 " ms\n",
                r.items.size(), r.totals.regenerable_bytes, r.totals.recoverable_bytes,
                r.totals.protected_bytes, r.warnings.size(), r.issues.size(), r.took_ms);
    return 0;
}

int measure_map(const char* path) {
    const auto env = sorvane_core::Env::for_home(path);
    const sorvane_core::settings::Settings settings;
    const auto nodes =
        sorvane_core::map::map_dir(env, settings, path, std::numeric_limits<std::size_t>::max());
    if (!nodes) {
        std::fprintf(stderr, "%s: %s\n", path, sorvane_core::text::os_error(nodes.error()).c_str());
        return 1;
    }
    std::uint64_t total = 0;
    for (const auto& n : *nodes) total += n.size_bytes;
    std::printf("%" PRIu64 " KiB in %zu entries\n", total / 1024, nodes->size());
    return 0;
}

struct Case {
    std::string name;
    std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a slash
};

struct Sample {
    double secs = 0;
    long max_rss_kib = 0;
    std::string first_line;
};

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<Sample> run_once(const Case& c) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    Fd read_end{pipe_fds[0]};
    Fd write_end{pipe_fds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, read_end.fd);
    std::vector<char*> argv;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", c.name.c_str(), argv[0],
                     std::strerror(rc));
        return std::nullopt;
    }
    ::close(write_end.fd);
    write_end.fd = -1;

    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: exited with status %d\n", c.name.c_str(), status);
        return std::nullopt;
    }
    Sample s;
    s.secs = std::chrono::duration<double>(t1 - t0).count();
    s.max_rss_kib = ru.ru_maxrss;  // KiB on Linux (bytes on macOS)
    s.first_line = out.substr(0, out.find('\n'));
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int bench(const std::string& self, const std::string& tree, int runs) {
    const std::vector<Case> cases = {
        {"full scan", {self, "--scan", tree}},
        {"folder map", {self, "--map", tree}},
        {"du -s", {"du", "-s", tree}},
    };
    struct Result {
        std::vector<double> secs;
        long max_rss_kib = 0;
        std::string first_line;
    };
    std::vector<Result> results(cases.size());
    for (int round = -1; round < runs; ++round) {  // round -1 warms the cache
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto s = run_once(cases[i]);
            if (!s) return 2;
            if (round < 0) continue;
            results[i].secs.push_back(s->secs);
            results[i].max_rss_kib = std::max(results[i].max_rss_kib, s->max_rss_kib);
            results[i].first_line = s->first_line;
        }
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("full scan of %s\ncores: %u\nruns: %d after one warm-up (warm cache)\n\n",
                tree.c_str(), cores, runs);
    std::printf("%-12s %10s %10s %14s   %s\n", "case", "median s", "fastest s", "peak RSS MiB",
                "first line of output");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        std::printf("%-12s %10.3f %10.3f %14.1f   %s\n", cases[i].name.c_str(), median(r.secs),
                    *std::min_element(r.secs.begin(), r.secs.end()),
                    static_cast<double>(r.max_rss_kib) / 1024.0, r.first_line.c_str());
    }

    const double scan_s = median(results[0].secs);
    const double map_s = median(results[1].secs);
    const double du_s = median(results[2].secs);
    const double cost = scan_s / map_s;
    const bool met = cost <= 3.0;
    std::printf("\nfull scan costs %.2fx the folder map (bar: <= 3.00x) %s\n", cost,
                met ? "MET" : "MISSED");
    std::printf("full scan is %.2fx faster than du -s\n", du_s / scan_s);
    return met ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: sorvane-bench-scan --tree DIR [--runs N]\n"
                 "       sorvane-bench-scan --scan PATH | --map PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0) return measure_scan(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--map") == 0) return measure_map(argv[2]);
    std::string tree;
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tree" && i + 1 < argc) {
            tree = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            return usage();
        }
    }
    if (tree.empty()) return usage();
    return bench(argv[0], tree, runs);
}

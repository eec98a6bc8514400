// sorvane-bench-map: the folder map of a tree timed against `du -s` and `gdu -n -p` (which, like
// the map, lists the sizes of the folder's direct entries).
//
//   sorvane-bench-map --tree DIR [--runs N]
//       Runs every case as a child process (posix_spawn, no shell): one warm-up round, then N
//       rounds (default 7) in which the cases take turns, so background load hits all alike.
//       Prints the median and fastest wall time and the peak RSS of each case (wait4's rusage of
//       that child), the ratios and whether the bars are met. Exit status: 0 when every bar is
//       met, 1 when one is missed, 2 on a usage or run error.
//   sorvane-bench-map PATH
//       The measured case: one map::map_dir of PATH (with PATH as the home folder and default
//       settings, no limit); prints the entries' total in KiB (comparable with du -s, which also
//       counts the folders' own blocks) and the number of entries.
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
#include "sorvane_core/settings.hpp"
#include "sorvane_core/text.hpp"

extern char** environ;

namespace {

int measure(const char* path) {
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
    std::printf("%" PRIu64 "\t%zu entries\n", total / 1024, nodes->size());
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

// Runs one case to its end with its standard output read through a pipe (and its first line
// kept); empty when it cannot be started or does not exit with status 0.
std::optional<Sample> run_once(const Case& c) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        std::fprintf(stderr, "%s: cannot start %s: %s\n", c.name.c_str(), argv[0],
                     std::strerror(rc));
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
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
        {"map", {self, tree}},
        {"du -s", {"du", "-s", tree}},
        {"gdu -n -p", {"gdu", "-n", "-p", tree}},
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
    std::printf("folder map of %s\ncores: %u\nruns: %d after one warm-up (warm cache)\n\n",
                tree.c_str(), cores, runs);
    std::printf("%-12s %10s %10s %14s   %s\n", "case", "median s", "fastest s", "peak RSS MiB",
                "first line of output");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        std::printf("%-12s %10.3f %10.3f %14.1f   %s\n", cases[i].name.c_str(), median(r.secs),
                    *std::min_element(r.secs.begin(), r.secs.end()),
                    static_cast<double>(r.max_rss_kib) / 1024.0, r.first_line.c_str());
    }

    struct Bar {
        std::size_t peer;
        double min_ratio;
        const char* why;
    };
    const Bar bars[] = {{1, 0.65 * cores, "0.65 x cores"}, {2, 1.5, "1.5"}};
    const double ours = median(results[0].secs);
    bool ok = true;
    std::printf("\n");
    for (const Bar& b : bars) {
        const double ratio = median(results[b.peer].secs) / ours;
        const bool met = ratio >= b.min_ratio;
        ok = ok && met;
        std::printf("map is %.2fx faster than %s (bar: >= %s = %.2fx) %s\n", ratio,
                    cases[b.peer].name.c_str(), b.why, b.min_ratio, met ? "MET" : "MISSED");
    }
    const double rss_mib = static_cast<double>(results[0].max_rss_kib) / 1024.0;
    const bool rss_met = rss_mib < 64.0;
    ok = ok && rss_met;
    std::printf("map peak RSS %.1f MiB (bar: < 64 MiB) %s\n", rss_mib, rss_met ? "MET" : "MISSED");
    return ok ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: sorvane-bench-map --tree DIR [--runs N]\n"
                 "       sorvane-bench-map PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1][0] != '-') return measure(argv[1]);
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

// sorvane-bench: times our measured programs against their peers on the synthetic home tree,
// each run as a child process (posix_spawn, no shell), warm cache: one warm-up run of every
// case, then `--runs` rounds in which the cases take turns, so background load hits all alike.
// Prints the median and fastest wall time, the peak RSS of each case (wait4's rusage of that
// child), the ratios against the peers and whether the speed and memory bars are met.
//
// Usage: sorvane-bench --tree DIR --bin DIR [--runs N]
// Exit status: 0 when every bar is met, 1 when one is missed, 2 on a usage or run error.
//
// To add a benchmark: add its program to bench/CMakeLists.txt, a Case below and, when it has a
// bar, a Bar that names the cases it compares.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Case {
    std::string name;
    std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a slash
};

struct Sample {
    double secs = 0;
    long max_rss_kib = 0;
    std::string first_line;  // the program's first line of output (its total)
};

struct Result {
    std::vector<double> secs;
    long max_rss_kib = 0;
    std::string first_line;
    double median() const {
        std::vector<double> s = secs;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double fastest() const { return *std::min_element(secs.begin(), secs.end()); }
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
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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

}  // namespace

int main(int argc, char** argv) {
    std::string tree;
    std::string bin;
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tree" && i + 1 < argc) {
            tree = argv[++i];
        } else if (a == "--bin" && i + 1 < argc) {
            bin = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            tree.clear();
            break;
        }
    }
    if (tree.empty() || bin.empty()) {
        std::fprintf(stderr, "usage: sorvane-bench --tree DIR --bin DIR [--runs N]\n");
        return 2;
    }

    const std::vector<Case> cases = {
        {"dir_size", {bin + "/sorvane-bench-dir-size", tree}},
        {"du -s", {"du", "-s", tree}},
        {"gdu -n -p -s", {"gdu", "-n", "-p", "-s", tree}},
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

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

    std::printf("tree: %s\ncores: %u\nruns: %d after one warm-up (warm cache)\n\n", tree.c_str(),
                cores, runs);
    std::printf("%-14s %10s %10s %14s   %s\n", "case", "median s", "fastest s", "peak RSS MiB",
                "output");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        std::printf("%-14s %10.3f %10.3f %14.1f   %s\n", cases[i].name.c_str(), r.median(),
                    r.fastest(), static_cast<double>(r.max_rss_kib) / 1024.0, r.first_line.c_str());
    }

    // Bars: how many times faster than a peer (median against median), and peak memory.
    struct Bar {
        std::size_t ours;
        std::size_t peer;
        double min_ratio;
        std::string why;
    };
    const std::vector<Bar> bars = {
        {0, 1, 0.65 * cores, "0.65 x cores"},
        {0, 2, 1.5, "1.5"},
    };
    bool ok = true;
    std::printf("\n");
    for (const Bar& b : bars) {
        const double ratio = results[b.peer].median() / results[b.ours].median();
        const bool met = ratio >= b.min_ratio;
        ok = ok && met;
        std::printf("%s is %.2fx faster than %s (bar: >= %s = %.2fx) %s\n",
                    cases[b.ours].name.c_str(), ratio, cases[b.peer].name.c_str(), b.why.c_str(),
                    b.min_ratio, met ? "MET" : "MISSED");
    }
    const double rss_mib = static_cast<double>(results[0].max_rss_kib) / 1024.0;
    const bool rss_met = rss_mib < 64.0;
    ok = ok && rss_met;
    std::printf("%s peak RSS %.1f MiB (bar: < 64 MiB) %s\n", cases[0].name.c_str(), rss_mib,
                rss_met ? "MET" : "MISSED");
    return ok ? 0 : 1;
}

// sorvane-bench: times the core's walks and the application's own commands (through the headless
// driver) against a naive parallel walker built by the benchmark, du and gdu on the synthetic home
// tree, and checks the speed and memory bars.
//
// Every case is a child process (posix_spawn, no shell) timed from its start to its exit, with a
// warm cache: one warm-up round of every case, then --runs rounds in which the cases take turns,
// so background load hits all alike. Printed per case: the median and fastest wall time, the peak
// RSS (wait4's rusage of the child, the largest of the rounds) and a summary of its output; then
// the verdict of every bar. A case that fails (cannot start, exits non-zero, or the driver replies
// with anything but {"ok":...}) is dropped from the later rounds and its bars are not checked.
//
// Usage: sorvane-bench --tree DIR --bin DIR [--runs N] [--large-tree DIR] [--chain DIR]...
//                      [--reference-bin DIR]
//   --bin is the folder holding sorvane-bench-core, sorvane-bench-naive and sorvane-headless.
//   --large-tree adds the walk cases on a second, larger tree (the walker bar holds there too).
//   --chain adds a full scan of a home made by sorvane-gen-chain (a Trash chain thousands of
//   levels deep); repeatable.
//   --reference-bin names the folder of another build's sorvane-headless (e.g. the one before a
//   change): its full-scan report must equal this build's, byte for byte but for the two times.
// Exit status: 0 when every bar is met; 1 when one is missed or could not be checked (only after
// every case and verdict has been printed); 2 on a usage error.
//
// To add a benchmark: one more row in the case table in main().
#include <fcntl.h>
#include <limits.h>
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
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

// wait4 reports the peak resident set in KiB on Linux and in bytes on macOS.
#if defined(__APPLE__)
constexpr double kRssUnitsPerMib = 1024.0 * 1024.0;
#else
constexpr double kRssUnitsPerMib = 1024.0;
#endif

// How a case's standard output is checked and shown.
enum class Output {
    FirstLine,   // anything; its first line is shown
    MapReply,    // one headless driver reply {"ok":[entries]}: "<KiB> KiB in <n> entries"
    ScanReply,   // one headless driver reply {"ok":{report}}: the same line as the core scan's
    ScanReport,  // the same reply, compared whole (but for its two times) with another case's
};

struct Bar {
    enum class Kind {
        FasterThan,    // other's median / this median >= limit
        AtMostTimes,   // this median / other's median <= limit
        PeakRssUnder,  // this peak RSS < limit MiB
        SameOutput,    // this case's output equals the other's (its summary, or the whole
                       // report of a scan reply without its two times)
        Shown,         // other's median / this median, shown without a verdict
    };
    Kind kind;
    std::string other;  // the case compared with (not for PeakRssUnder)
    double limit;
    std::string limit_text = {};  // how the limit is derived, when it is not a plain number
};

struct Case {
    std::string name;
    std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it holds a slash
    std::vector<std::string> env;   // NAME=value, set on top of the runner's own environment
    std::string input;              // its whole standard input
    Output output = Output::FirstLine;
    std::vector<Bar> bars = {};
};

struct Sample {
    double secs = 0;
    long max_rss = 0;  // wait4's ru_maxrss
    std::string out;
};

// A scan reply without its two times ("scanned_at" and "took_ms"), which differ from run to run.
std::string without_times(std::string out) {
    for (const std::string key : {"\"scanned_at\":", "\"took_ms\":"}) {
        const auto at = out.find(key);
        if (at == std::string::npos) continue;
        auto end = at + key.size();
        while (end < out.size() && (out[end] == '-' || (out[end] >= '0' && out[end] <= '9'))) ++end;
        out.replace(at + key.size(), end - at - key.size(), "_");
    }
    return out;
}

// Owns one file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// A pipe whose ends are not inherited by children, except where a spawn puts one in place of
// a standard descriptor.
std::optional<std::pair<Fd, Fd>> make_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::pair<Fd, Fd> ends{Fd(fds[0]), Fd(fds[1])};
    for (int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    }
    return ends;
}

// Owns a posix_spawn file-actions object.
class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// The runner's environment with the case's NAME=value entries replacing or adding to it.
std::vector<std::string> case_environment(const Case& c) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        const auto name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(c.env.begin(), c.env.end(), [&](const std::string& s) {
            return std::string_view(s).starts_with(name);
        });
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), c.env.begin(), c.env.end());
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs one case to its end: its input given through a pipe that is already written and closed,
// its standard output read whole, its standard error left on ours.
std::expected<Sample, std::string> run_once(const Case& c) {
    std::vector<std::string> argv_strings = c.argv;
    std::vector<std::string> env_strings = case_environment(c);
    const std::vector<char*> argv = c_strings(argv_strings);
    const std::vector<char*> envp = c_strings(env_strings);

    // The input is small enough to sit in the pipe before the child reads it.
    if (c.input.size() > PIPE_BUF) return std::unexpected("input longer than a pipe holds");
    auto in = make_pipe();
    auto out = make_pipe();
    if (!in || !out) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    if (!c.input.empty() && ::write(in->second.get(), c.input.data(), c.input.size()) !=
                                static_cast<ssize_t>(c.input.size())) {
        return std::unexpected(std::string("writing the input: ") + std::strerror(errno));
    }
    in->second.reset();

    SpawnActions actions;
    if (!actions.ok() ||
        ::posix_spawn_file_actions_adddup2(actions.get(), in->first.get(), STDIN_FILENO) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), out->second.get(), STDOUT_FILENO) != 0) {
        return std::unexpected("cannot prepare the spawn");
    }

    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected("cannot start " + c.argv[0] + ": " + std::strerror(rc));
    in->first.reset();
    out->second.reset();

    // Read to the end whatever happens, then reap the child.
    Sample s;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(out->first.get(), buf, sizeof buf);
        if (n > 0) {
            s.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) return std::unexpected(std::string("wait4: ") + std::strerror(errno));
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (WIFSIGNALED(status)) {
        return std::unexpected("killed by signal " + std::to_string(WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected("exited with status " + std::to_string(WEXITSTATUS(status)));
    }
    s.secs = std::chrono::duration<double>(t1 - t0).count();
    s.max_rss = ru.ru_maxrss;
    return s;
}

std::string first_line(std::string_view out) {
    std::string line(out.substr(0, out.find('\n')));
    std::replace(line.begin(), line.end(), '\t', ' ');
    return line;
}

const json* unsigned_at(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? &*it : nullptr;
}

std::expected<std::string, std::string> summarise_map(const json& entries) {
    if (!entries.is_array()) return std::unexpected("the reply is not a list of entries");
    std::uint64_t total = 0;
    for (const auto& e : entries) {
        const json* size = unsigned_at(e, "size_bytes");
        if (size == nullptr) return std::unexpected("an entry without size_bytes");
        total += size->get<std::uint64_t>();
    }
    char line[128];
    std::snprintf(line, sizeof line, "%" PRIu64 " KiB in %zu entries", total / 1024,
                  entries.size());
    return line;
}

std::expected<std::string, std::string> summarise_scan(const json& report) {
    const auto list_size = [&](const char* key) -> std::optional<std::size_t> {
        const auto it = report.find(key);
        if (it == report.end() || !it->is_array()) return std::nullopt;
        return it->size();
    };
    if (!report.is_object() || !report.contains("totals")) {
        return std::unexpected("the reply is not a scan report");
    }
    const json& totals = report["totals"];
    const json* regenerable = unsigned_at(totals, "regenerable_bytes");
    const json* recoverable = unsigned_at(totals, "recoverable_bytes");
    const json* protected_bytes = unsigned_at(totals, "protected_bytes");
    const auto items = list_size("items");
    const auto warnings = list_size("warnings");
    const auto issues = list_size("issues");
    if (!regenerable || !recoverable || !protected_bytes || !items || !warnings || !issues) {
        return std::unexpected("the reply is not a scan report");
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu items, regenerable %" PRIu64 ", recoverable %" PRIu64 ", protected %" PRIu64
                  ", %zu warnings, %zu issues",
                  *items, regenerable->get<std::uint64_t>(), recoverable->get<std::uint64_t>(),
                  protected_bytes->get<std::uint64_t>(), *warnings, *issues);
    return line;
}

// Checks a case's output and makes the line shown for it. A driver case must have answered its
// one command with {"ok":...}: a refused or failed command is a failed case, never a fast one.
std::expected<std::string, std::string> summarise(Output kind, std::string_view out) {
    if (kind == Output::FirstLine) return first_line(out);
    // Events the command emitted come before its reply line.
    std::string_view reply;
    while (!out.empty()) {
        const auto end = out.find('\n');
        const std::string_view line = out.substr(0, end);
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        if (!line.starts_with("{\"event\":")) {
            reply = line;
            break;
        }
    }
    if (reply.empty()) return std::unexpected("no reply");
    if (!reply.starts_with("{\"ok\":")) {
        return std::unexpected("replied " + std::string(reply.substr(0, 200)));
    }
    const json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok")) {
        return std::unexpected("the reply is not one JSON object");
    }
    if (kind == Output::MapReply) return summarise_map(parsed["ok"]);
    auto line = summarise_scan(parsed["ok"]);
    if (line && kind == Output::ScanReport) *line += ", " + std::to_string(reply.size()) + " bytes";
    return line;
}

struct Result {
    std::vector<double> secs;
    long max_rss = 0;
    std::string summary;
    std::string compared;  // what SameOutput compares
    std::optional<std::string> failure;

    double median() const {
        std::vector<double> s = secs;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double fastest() const { return *std::min_element(secs.begin(), secs.end()); }
    double rss_mib() const { return static_cast<double>(max_rss) / kRssUnitsPerMib; }
};

std::optional<std::size_t> find_case(const std::vector<Case>& cases, const std::string& name) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].name == name) return i;
    }
    return std::nullopt;
}

std::string shown_command(const Case& c) {
    std::string s;
    for (const auto& e : c.env) s += e + " ";
    for (const auto& a : c.argv) s += (&a == &c.argv.front() ? "" : " ") + a;
    if (!c.input.empty()) s += " <<< '" + first_line(c.input) + "'";
    return s;
}

// Prints one bar's verdict; true when it is met. A bar whose cases did not both run is missed.
bool check_bar(const std::vector<Case>& cases, const std::vector<Result>& results, std::size_t i,
               const Bar& bar) {
    const Case& c = cases[i];
    const Result& r = results[i];
    const std::size_t other =
        bar.kind == Bar::Kind::PeakRssUnder ? i : *find_case(cases, bar.other);
    if (bar.kind == Bar::Kind::Shown) {
        if (r.failure || results[other].failure) return true;
        std::printf("%s faster than %s: %.2fx\n", c.name.c_str(), cases[other].name.c_str(),
                    results[other].median() / r.median());
        return true;
    }
    const std::string limit = bar.limit_text.empty() ? "" : bar.limit_text + " = ";
    char rule[256];
    switch (bar.kind) {
        case Bar::Kind::FasterThan:
            std::snprintf(rule, sizeof rule, "faster than %s (bar: >= %s%.2fx)",
                          cases[other].name.c_str(), limit.c_str(), bar.limit);
            break;
        case Bar::Kind::AtMostTimes:
            std::snprintf(rule, sizeof rule, "cost against %s (bar: <= %s%.2fx)",
                          cases[other].name.c_str(), limit.c_str(), bar.limit);
            break;
        case Bar::Kind::PeakRssUnder:
            std::snprintf(rule, sizeof rule, "peak RSS (bar: < %s%.0f MiB)", limit.c_str(),
                          bar.limit);
            break;
        case Bar::Kind::SameOutput:
            std::snprintf(rule, sizeof rule, "output equals %s's", cases[other].name.c_str());
            break;
        case Bar::Kind::Shown:
            break;
    }
    for (std::size_t k : {i, other}) {
        if (results[k].failure) {
            std::printf("%s %s: not checked, %s failed  MISSED\n", c.name.c_str(), rule,
                        cases[k].name.c_str());
            return false;
        }
    }
    double value = 0;
    bool met = false;
    const char* unit = "x";
    switch (bar.kind) {
        case Bar::Kind::FasterThan:
            value = results[other].median() / r.median();
            met = value >= bar.limit;
            break;
        case Bar::Kind::AtMostTimes:
            value = r.median() / results[other].median();
            met = value <= bar.limit;
            break;
        case Bar::Kind::PeakRssUnder:
            value = r.rss_mib();
            met = value < bar.limit;
            unit = " MiB";
            break;
        case Bar::Kind::SameOutput:
            met = r.compared == results[other].compared;
            std::printf("%s %s: %s  %s\n", c.name.c_str(), rule, met ? "same" : "DIFFERENT",
                        met ? "MET" : "MISSED");
            return met;
        case Bar::Kind::Shown:
            break;
    }
    std::printf("%s %s: %.2f%s  %s\n", c.name.c_str(), rule, value, unit, met ? "MET" : "MISSED");
    return met;
}

// The usage: on standard output with status 0 when asked for (--help), else on standard error
// with status 2.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: sorvane-bench --tree DIR --bin DIR [--runs N] [--large-tree DIR] "
                 "[--chain DIR]... [--reference-bin DIR]\n");
    return asked ? 0 : 2;
}

// The system's load averages over 1, 5 and 15 minutes, for the record: other work on the machine
// slows every case.
std::string load_average() {
    double load[3];
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// A folder given on the command line as an absolute path, so that the driver's HOME and every
// case's argument name the same folder; empty when it is not a folder.
std::string folder_arg(const std::string& arg) {
    std::error_code ec;
    const std::string abs = std::filesystem::absolute(arg, ec).lexically_normal().string();
    if (ec || !std::filesystem::is_directory(abs, ec)) {
        std::fprintf(stderr, "sorvane-bench: %s is not a folder\n", arg.c_str());
        return {};
    }
    return abs;
}

// The command line.
struct Args {
    std::string tree;
    std::string large;
    std::vector<std::string> chains;
    std::string bin;
    std::string reference_bin;
    int runs = 7;
};

// The command line's values, or the exit status of a usage message.
std::expected<Args, int> parse_args(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") return std::unexpected(usage(true));
        if (a == "--tree" && i + 1 < argc) {
            args.tree = argv[++i];
        } else if (a == "--large-tree" && i + 1 < argc) {
            args.large = argv[++i];
        } else if (a == "--chain" && i + 1 < argc) {
            args.chains.emplace_back(argv[++i]);
        } else if (a == "--bin" && i + 1 < argc) {
            args.bin = argv[++i];
        } else if (a == "--reference-bin" && i + 1 < argc) {
            args.reference_bin = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            args.runs = std::atoi(argv[++i]);
            if (args.runs < 1) return std::unexpected(usage());
        } else {
            return std::unexpected(usage());
        }
    }
    if (args.tree.empty() || args.bin.empty()) return std::unexpected(usage());
    return args;
}

// The programs measured, from the --bin folder.
struct Programs {
    std::string core;
    std::string naive;
    std::string headless;
};

// The walk bars: at most 0.92x the naive walker with the same threads (the same figure as it),
// under 32 MiB.
std::vector<Bar> walk_bars(const std::string& naive_case) {
    using K = Bar::Kind;
    return {
        {K::AtMostTimes, naive_case, 0.92},
        {K::SameOutput, naive_case, 0},
        {K::PeakRssUnder, "", 32},
    };
}

// The cases on the main tree (du and gdu are shown for scale), with the reference build's scan
// when one is given.
std::vector<Case> tree_cases(const std::string& tree, const Programs& p,
                             const std::string& reference_bin) {
    using K = Bar::Kind;
    const std::vector<std::string> home_env = {"HOME=" + tree};
    const std::string scan_line = R"({"cmd":"scan_disk","args":{"fast":false}})"
                                  "\n";
    std::vector<Case> cases = {
        {"naive walker", {p.naive, tree}, {}, "", Output::FirstLine},
        {"core dir_size",
         {p.core, "dir_size", tree},
         {},
         "",
         Output::FirstLine,
         walk_bars("naive walker")},
        {"core map",
         {p.core, "map", tree},
         {},
         "",
         Output::FirstLine,
         {{K::AtMostTimes, "naive walker", 0.92},
          {K::PeakRssUnder, "", 32},
          {K::Shown, "du -s", 0},
          {K::Shown, "gdu -n -p -s", 0}}},
        {"core scan",
         {p.core, "scan", tree},
         {},
         "",
         Output::FirstLine,
         {{K::AtMostTimes, "core map", 0.6}}},
        {"headless map",
         {p.headless},
         home_env,
         R"({"cmd":"map_directory","args":{"path":null,"limit":40}})"
         "\n",
         Output::MapReply,
         {{K::PeakRssUnder, "", 32}}},
        {"headless scan",
         {p.headless},
         home_env,
         scan_line,
         Output::ScanReply,
         {{K::AtMostTimes, "headless map", 0.6}, {K::SameOutput, "core scan", 0}}},
        {"du -s", {"du", "-s", tree}, {}, "", Output::FirstLine},
        {"gdu -n -p -s", {"gdu", "-n", "-p", "-s", tree}, {}, "", Output::FirstLine},
    };
    if (!reference_bin.empty()) {
        cases.push_back({"reference headless scan",
                         {reference_bin + "/sorvane-headless"},
                         home_env,
                         scan_line,
                         Output::ScanReport,
                         {}});
        cases.push_back({"headless scan report",
                         {p.headless},
                         home_env,
                         scan_line,
                         Output::ScanReport,
                         {{K::SameOutput, "reference headless scan", 0}}});
    }
    return cases;
}

// The walks of the large tree.
void add_large_tree_cases(std::vector<Case>& cases, const std::string& large, const Programs& p) {
    using K = Bar::Kind;
    cases.push_back({"naive walker, large tree", {p.naive, large}, {}, "", Output::FirstLine});
    cases.push_back(
        {"core map, large tree",
         {p.core, "map", large},
         {},
         "",
         Output::FirstLine,
         {{K::AtMostTimes, "naive walker, large tree", 0.92}, {K::PeakRssUnder, "", 32}}});
    cases.push_back({"core dir_size, large tree",
                     {p.core, "dir_size", large},
                     {},
                     "",
                     Output::FirstLine,
                     walk_bars("naive walker, large tree")});
}

// Every case to run, or the exit status when a folder argument is not a folder or a bar names
// no case.
std::expected<std::vector<Case>, int> make_cases(const Args& args, const std::string& tree,
                                                 const Programs& p) {
    std::vector<Case> cases = tree_cases(tree, p, args.reference_bin);
    if (!args.large.empty()) {
        const std::string large = folder_arg(args.large);
        if (large.empty()) return std::unexpected(2);
        add_large_tree_cases(cases, large, p);
    }
    for (const std::string& arg : args.chains) {
        const std::string home = folder_arg(arg);
        if (home.empty()) return std::unexpected(2);
        cases.push_back({"core scan, " + std::filesystem::path(home).filename().string(),
                         {p.core, "scan", home},
                         {},
                         "",
                         Output::FirstLine});
    }
    for (const Case& c : cases) {
        for (const Bar& b : c.bars) {
            if (b.kind != Bar::Kind::PeakRssUnder && !find_case(cases, b.other)) {
                std::fprintf(stderr, "sorvane-bench: a bar of %s names no case %s\n",
                             c.name.c_str(), b.other.c_str());
                return std::unexpected(2);
            }
        }
    }
    return cases;
}

// Runs every case `runs` times after a warm-up round, the cases taking turns in each round; a
// case that fails once is not run again.
std::vector<Result> run_rounds(const std::vector<Case>& cases, int runs) {
    std::vector<Result> results(cases.size());
    for (int round = -1; round < runs; ++round) {  // round -1 warms the cache
        for (std::size_t i = 0; i < cases.size(); ++i) {
            Result& r = results[i];
            if (r.failure) continue;
            auto s = run_once(cases[i]);
            auto summary = s ? summarise(cases[i].output, s->out)
                             : std::expected<std::string, std::string>(std::unexpected(s.error()));
            if (!summary) {
                r.failure = summary.error();
                std::fprintf(stderr, "%s: %s\n", cases[i].name.c_str(), r.failure->c_str());
                continue;
            }
            if (round < 0) continue;
            r.secs.push_back(s->secs);
            r.max_rss = std::max(r.max_rss, s->max_rss);
            r.summary = *std::move(summary);
            r.compared = cases[i].output == Output::ScanReport ? without_times(s->out) : r.summary;
        }
    }
    return results;
}

// The cases' commands, then a line of figures per case.
void print_table(const std::vector<Case>& cases, const std::vector<Result>& results) {
    std::size_t width = 4;
    for (const Case& c : cases) width = std::max(width, c.name.size());
    const int w = static_cast<int>(width);
    for (const Case& c : cases)
        std::printf("%-*s  %s\n", w, c.name.c_str(), shown_command(c).c_str());
    std::printf("\n%-*s %10s %10s %13s   %s\n", w, "case", "median s", "fastest s", "peak RSS MiB",
                "output");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Result& r = results[i];
        if (r.failure) {
            std::printf("%-*s %10s %10s %13s   FAILED: %s\n", w, cases[i].name.c_str(), "-", "-",
                        "-", r.failure->c_str());
        } else {
            std::printf("%-*s %10.3f %10.3f %13.1f   %s\n", w, cases[i].name.c_str(), r.median(),
                        r.fastest(), r.rss_mib(), r.summary.c_str());
        }
    }
}

// Checks every bar and says how many were met; the exit status (0 when all were).
int check_bars(const std::vector<Case>& cases, const std::vector<Result>& results) {
    std::printf("\n");
    int checked = 0;
    int missed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const Bar& b : cases[i].bars) {
            ++checked;
            if (!check_bar(cases, results, i, b)) ++missed;
        }
    }
    if (missed == 0) {
        std::printf("\nall %d bars met\n", checked);
    } else {
        std::printf("\n%d of %d bars missed\n", missed, checked);
    }
    return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) return args.error();
    const std::string tree = folder_arg(args->tree);
    if (tree.empty()) return 2;
    const Programs programs{args->bin + "/sorvane-bench-core", args->bin + "/sorvane-bench-naive",
                            args->bin + "/sorvane-headless"};
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string load_at_start = load_average();
    const auto cases = make_cases(*args, tree, programs);
    if (!cases) return cases.error();

    const std::vector<Result> results = run_rounds(*cases, args->runs);
    std::printf(
        "tree: %s\ncores: %u\nload average (1, 5, 15 min): %s at the start, %s at the end\n"
        "runs: %d after one warm-up round (warm cache), the cases taking turns in each round\n\n",
        tree.c_str(), cores, load_at_start.c_str(), load_average().c_str(), args->runs);
    print_table(*cases, results);
    return check_bars(*cases, results);
}

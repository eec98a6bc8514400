// sorvane-bench-cleanup: times cleanups of many items through the application's own command, as
// the page sends it, and checks the bar of a cleanup of 1,000 items.
//
// Every case is a fresh home whose Trash holds N folders (one 4 KiB file each): the headless
// driver scans it ("scan_disk" with fast true) and then cleans every finding ("execute_cleanup"
// with all the ids); the time of the cleanup is from writing its command line to reading its
// reply line (planning, moving, recording and the reply). Memory: the driver's peak resident set
// (VmHWM) after the scan and after the cleanup, so its growth during the cleanup shows. The case
// "1000 into 5000" cleans 1,000 more items into a quarantine that already holds 5,000 entries.
// The case of many protected folders: 2,000 Trash items in a home whose settings protect 60,000
// existing folders (half of them inside ~/Movies, a creative folder, half beside it), timing the
// fast scan, the full scan, the plan and the cleanup: the protected folders are checked for every
// finding and walked as project roots, so the time must not grow as items x folders.
//
// Usage: sorvane-bench-cleanup --bin DIR [--runs N] [--work DIR] [--max-items N]
//   --bin        the folder holding sorvane-headless
//   --runs       rounds per case (default 3); the median and the fastest are printed
//   --work       where the homes are made (default: the system's temporary folder)
//   --max-items  leaves out the cases with more items than this in all (to time a slow build)
//   --large      adds one run of the large case: a cleanup of 100,000 items (time, peak memory,
//                memory after), then a list, a restore of one and a purge of one on the
//                quarantine of 100,000 entries it leaves, in the same process and each as the
//                first command of a new one (several minutes; about 1 GB of disk)
// Exit status: 0 when a cleanup of 1,000 items takes under 3 s (median) or was left out, 1 when it
// does not or a case failed, 2 on a usage error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kBarSeconds = 3.0;

// Adds `n` Trash folders numbered from `first`, each holding one 4 KiB file.
void fill_trash(const fs::path& home, int first, int n) {
    const std::string block(4096, 'x');
    for (int i = first; i < first + n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "item%06d", i);
        const fs::path dir = home / ".Trash" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "data.bin", std::ios::binary) << block;
    }
}

// One running sorvane-headless with pipes to its standard input and output.
class Driver {
  public:
    Driver(const fs::path& bin, const fs::path& home) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        const std::string exe = (bin / "sorvane-headless").string();
        const std::string home_var = "HOME=" + home.string();
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(home_var.c_str()),
                        const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + exe);
    }
    ~Driver() { finish(); }

    // Sends one command line and gives its reply line (events are skipped).
    std::string call(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) throw std::runtime_error("the driver stopped reading");
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            std::string reply = read_line();
            if (!reply.starts_with("{\"event\"")) return reply;
        }
    }

    // The driver's peak resident set so far, in KiB.
    long peak_kib() const { return status_kib("VmHWM:"); }
    // The driver's resident set now, in KiB.
    long resident_kib() const { return status_kib("VmRSS:"); }

    void finish() {
        if (pid_ <= 0) return;
        ::close(in_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
        pid_ = -1;
    }

  private:
    long status_kib(const std::string& wanted) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        long value = 0;
        while (status >> key) {
            if (key == wanted) {
                status >> value;
                return value;
            }
            status.ignore(1 << 20, '\n');
        }
        return -1;
    }

    // Only what arrived since the last look is searched: a reply of tens of megabytes comes in
    // hundreds of reads, and searching all of it again each time would time the reader.
    std::string read_line() {
        std::size_t searched = 0;
        for (;;) {
            if (const auto nl = buffer_.find('\n', searched); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            searched = buffer_.size();
            char buf[1 << 16];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("the driver ended early");
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

struct Sample {
    double seconds = 0;
    long resident_before_kib = 0;  // the resident set when the cleanup starts
    long peak_after_scan_kib = 0;
    long peak_after_cleanup_kib = 0;
};

// Scans the home and cleans every finding; the cleanup's time and the driver's memory.
Sample clean_all(Driver& d, std::size_t expected) {
    const json report = json::parse(d.call(R"({"cmd":"scan_disk","args":{"fast":true}})"));
    std::vector<std::string> ids;
    for (const auto& item : report.at("ok").at("items")) ids.push_back(item.at("id"));
    if (ids.size() != expected)
        throw std::runtime_error("the scan found " + std::to_string(ids.size()) + " items, not " +
                                 std::to_string(expected));
    Sample s;
    s.peak_after_scan_kib = d.peak_kib();
    s.resident_before_kib = d.resident_kib();
    const std::string line = json{{"cmd", "execute_cleanup"}, {"args", {{"ids", ids}}}}.dump();
    const auto start = Clock::now();
    const std::string reply = d.call(line);
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.peak_after_cleanup_kib = d.peak_kib();
    const json result = json::parse(reply);
    if (!result.contains("ok") || result["ok"]["moved"].size() != expected ||
        !result["ok"]["failed"].empty())
        throw std::runtime_error("the cleanup did not move every item: " + reply.substr(0, 300));
    return s;
}

struct Case {
    std::string name;
    int already;  // entries in the quarantine before the measured cleanup
    int items;    // items of the measured cleanup
};

Sample run_case(const fs::path& bin, const fs::path& work, const Case& c) {
    const fs::path home = work / "home";
    fs::remove_all(home);
    Driver d(bin, home);
    if (c.already > 0) {
        fill_trash(home, 0, c.already);
        (void)clean_all(d, static_cast<std::size_t>(c.already));
    }
    fill_trash(home, c.already, c.items);
    Sample s = clean_all(d, static_cast<std::size_t>(c.items));
    d.finish();
    fs::remove_all(home);
    return s;
}

constexpr int kProtectedItems = 2000;
constexpr int kProtectedFolders = 60000;

// Creates the protected folders and the settings file that lists them.
void protect_folders(const fs::path& home, int n) {
    json dirs = json::array();
    for (int i = 0; i < n; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d", i);
        const fs::path dir = home / (i % 2 == 0 ? "Movies/W" : "Work") / name;
        fs::create_directories(dir);
        dirs.push_back(dir.string());
    }
    const fs::path data = home / "Library/Application Support/Sorvane";
    fs::create_directories(data);
    std::ofstream(data / "settings.json", std::ios::binary)
        << json{{"protected_dirs", dirs}, {"quarantine_days", 30}}.dump();
}

struct ProtectedSample {
    double fast_scan = 0, full_scan = 0, plan = 0, execute = 0;
};

// Sends one command line and gives its reply and how long it took.
std::pair<json, double> timed(Driver& d, const std::string& line) {
    const auto start = Clock::now();
    const std::string reply = d.call(line);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {json::parse(reply), seconds};
}

ProtectedSample run_protected_round(const fs::path& bin, const fs::path& work) {
    const fs::path home = work / "home";
    fs::remove_all(home);
    fill_trash(home, 0, kProtectedItems);
    protect_folders(home, kProtectedFolders);
    Driver d(bin, home);
    const json settings = json::parse(d.call(R"({"cmd":"get_settings"})"));
    if (settings.at("ok").at("protected_dirs").size() != kProtectedFolders)
        throw std::runtime_error("the settings did not load the protected folders");
    ProtectedSample s;
    auto scan = [&](bool fast, double& seconds) {
        const auto [report, t] =
            timed(d, json{{"cmd", "scan_disk"}, {"args", {{"fast", fast}}}}.dump());
        seconds = t;
        std::vector<std::string> ids;
        for (const auto& item : report.at("ok").at("items")) ids.push_back(item.at("id"));
        if (ids.size() != kProtectedItems)
            throw std::runtime_error("the scan found " + std::to_string(ids.size()) + " items");
        return ids;
    };
    (void)scan(true, s.fast_scan);
    const auto ids = scan(false, s.full_scan);
    const json args = {{"ids", ids}};
    const auto [plan, plan_s] = timed(d, json{{"cmd", "plan_cleanup"}, {"args", args}}.dump());
    s.plan = plan_s;
    if (plan.at("ok").at("ok").size() != kProtectedItems)
        throw std::runtime_error("the plan refused items");
    const auto [result, exec_s] = timed(d, json{{"cmd", "execute_cleanup"}, {"args", args}}.dump());
    s.execute = exec_s;
    if (result.at("ok").at("moved").size() != kProtectedItems)
        throw std::runtime_error("the cleanup did not move every item");
    d.finish();
    fs::remove_all(home);
    return s;
}

// Runs the protected-folder case `runs` times and prints the median and fastest of each step.
bool run_protected_case(const fs::path& bin, const fs::path& work, int runs) {
    std::printf("\n%d items, %d protected folders\n", kProtectedItems, kProtectedFolders);
    std::vector<ProtectedSample> samples;
    try {
        for (int r = 0; r < runs; ++r) samples.push_back(run_protected_round(bin, work));
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return false;
    }
    std::printf("%-16s %10s %10s\n", "step", "median s", "fastest s");
    const std::pair<const char*, double ProtectedSample::*> steps[] = {
        {"fast scan", &ProtectedSample::fast_scan},
        {"full scan", &ProtectedSample::full_scan},
        {"plan", &ProtectedSample::plan},
        {"execute", &ProtectedSample::execute}};
    for (const auto& [name, field] : steps) {
        std::vector<double> t;
        for (const ProtectedSample& s : samples) t.push_back(s.*field);
        std::sort(t.begin(), t.end());
        std::printf("%-16s %10.3f %10.3f\n", name, t[t.size() / 2], t[0]);
    }
    return true;
}

// Starts a new driver on `home` and sends it one command line: its reply and the time from the
// process's start to the reply (its start-up and its first reading of the quarantine included).
std::pair<json, double> first_command(const fs::path& bin, const fs::path& home,
                                      const std::string& line) {
    const auto start = Clock::now();
    Driver d(bin, home);
    const std::string reply = d.call(line);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    d.finish();
    return {json::parse(reply), seconds};
}

// The first command of a new process on the quarantine of the large case: a list, a restore of
// one entry and a purge of one entry, each in a process of its own; the start-up alone (a
// command that reads no quarantine) beside them.
bool run_large_fresh(const fs::path& bin, const fs::path& home) {
    const auto [version, start_s] = first_command(bin, home, R"({"cmd":"app_version"})");
    std::printf("%-16s %10.3f s (first command of a new process: start-up alone)\n", "new: version",
                start_s);
    const auto [list, list_s] = first_command(bin, home, R"({"cmd":"quarantine_list"})");
    if (!list.contains("ok") || list["ok"].size() < 2) {
        std::printf("%-16s failed: %s\n", "new: list", list.dump().substr(0, 300).c_str());
        return false;
    }
    const json& entries = list["ok"];
    std::printf("%-16s %10.3f s (%zu entries)\n", "new: list", list_s, entries.size());
    const std::string first = entries.at(0).at("id");
    const std::string last = entries.at(entries.size() - 1).at("id");
    const auto [restored, restore_s] = first_command(
        bin, home, json{{"cmd", "quarantine_restore"}, {"args", {{"id", first}}}}.dump());
    std::printf("%-16s %10.3f s %s\n", "new: restore", restore_s,
                restored.contains("ok") ? "" : restored.dump().c_str());
    const auto [purged, purge_s] = first_command(
        bin, home, json{{"cmd", "quarantine_purge_ids"}, {"args", {{"ids", {last}}}}}.dump());
    std::printf("%-16s %10.3f s %s\n", "new: purge", purge_s,
                purged.contains("ok") ? "" : purged.dump().c_str());
    return restored.contains("ok") && purged.contains("ok");
}

// The large case (--large): a cleanup of 100,000 items (its time, the driver's peak memory during
// it, and its memory when it starts and once it answered), then, on the quarantine of 100,000
// entries it leaves, the time of a list, of a restore of one entry and of a purge of one entry,
// in the same process and then each as the first command of a new one.
bool run_large(const fs::path& bin, const fs::path& work) {
    constexpr int kItems = 100'000;
    const fs::path home = work / "home";
    fs::remove_all(home);
    fill_trash(home, 0, kItems);
    Driver d(bin, home);
    Sample s;
    try {
        s = clean_all(d, kItems);
    } catch (const std::exception& e) {
        std::printf("%-16s failed: %s\n", "100000", e.what());
        return false;
    }
    const long after_kib = d.resident_kib();
    std::printf(
        "%-16s %10.3f s, peak RSS %.1f MiB (%.1f MiB after the scan), RSS %.1f MiB before "
        "it and %.1f MiB after it\n",
        "cleanup 100000", s.seconds, s.peak_after_cleanup_kib / 1024.0,
        s.peak_after_scan_kib / 1024.0, s.resident_before_kib / 1024.0, after_kib / 1024.0);
    const auto [list, list_s] = timed(d, R"({"cmd":"quarantine_list"})");
    const json& entries = list.at("ok");
    std::printf("%-16s %10.3f s (%zu entries)\n", "list", list_s, entries.size());
    const std::string first = entries.at(0).at("id");
    const std::string last = entries.at(entries.size() - 1).at("id");
    const auto [restored, restore_s] =
        timed(d, json{{"cmd", "quarantine_restore"}, {"args", {{"id", first}}}}.dump());
    std::printf("%-16s %10.3f s %s\n", "restore of one", restore_s,
                restored.contains("ok") ? "" : restored.dump().c_str());
    const auto [purged, purge_s] =
        timed(d, json{{"cmd", "quarantine_purge_ids"}, {"args", {{"ids", {last}}}}}.dump());
    std::printf("%-16s %10.3f s %s\n", "purge of one", purge_s,
                purged.contains("ok") ? "" : purged.dump().c_str());
    d.finish();
    const bool fresh = run_large_fresh(bin, home);
    fs::remove_all(home);
    return restored.contains("ok") && purged.contains("ok") && fresh;
}

// The usage: on standard output with status 0 when asked for (--help), else on standard error
// with status 2.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: sorvane-bench-cleanup --bin DIR [--runs N] [--work DIR] [--max-items N] "
                 "[--large]\n");
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path bin;
    fs::path work = fs::temp_directory_path();
    int runs = 3;
    int max_items = 1 << 30;
    bool large = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") return usage(true);
        if (a == "--large") {
            large = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (a == "--bin") {
            bin = argv[++i];
        } else if (a == "--runs") {
            runs = std::atoi(argv[++i]);
        } else if (a == "--work") {
            work = argv[++i];
        } else if (a == "--max-items") {
            max_items = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (bin.empty() || runs < 1) return usage();
    work /= "sorvane-bench-cleanup-" + std::to_string(::getpid());

    const std::vector<Case> cases = {
        {"100", 0, 100}, {"1000", 0, 1000}, {"5000", 0, 5000}, {"1000 into 5000", 5000, 1000}};
    std::printf("%-16s %10s %10s %12s %14s %14s\n", "cleanup", "median s", "fastest s",
                "ms per item", "peak RSS MiB", "growth MiB");
    std::vector<double> medians;
    bool failed = false;
    for (const Case& c : cases) {
        if (c.already + c.items > max_items) {
            std::printf("%-16s left out (--max-items)\n", c.name.c_str());
            medians.push_back(-1);
            continue;
        }
        std::vector<Sample> samples;
        try {
            for (int r = 0; r < runs; ++r) samples.push_back(run_case(bin, work, c));
        } catch (const std::exception& e) {
            std::printf("%-16s failed: %s\n", c.name.c_str(), e.what());
            failed = true;
            medians.push_back(-1);
            continue;
        }
        std::vector<double> t;
        long peak = 0, growth = 0;
        for (const Sample& s : samples) {
            t.push_back(s.seconds);
            peak = std::max(peak, s.peak_after_cleanup_kib);
            growth = std::max(growth, s.peak_after_cleanup_kib - s.peak_after_scan_kib);
        }
        std::sort(t.begin(), t.end());
        const double median = t[t.size() / 2];
        medians.push_back(median);
        std::printf("%-16s %10.3f %10.3f %12.3f %14.1f %14.1f\n", c.name.c_str(), median, t[0],
                    1000.0 * median / c.items, peak / 1024.0, growth / 1024.0);
    }
    if (large && !run_large(bin, work)) failed = true;
    if (medians[0] > 0 && medians[1] > 0 && medians[2] > 0) {
        std::printf("time growth: 1000/100 items %.1fx, 5000/1000 items %.1fx (linear: 10x, 5x)\n",
                    medians[1] / medians[0], medians[2] / medians[1]);
    }
    // A case left out by --max-items is not a missed bar: it was not measured.
    const bool measured = cases[1].items <= max_items;
    const bool bar = !measured || (medians[1] > 0 && medians[1] < kBarSeconds);
    std::printf("bar: a cleanup of 1,000 items under %.0f s: %s\n", kBarSeconds,
                !measured ? "not measured (--max-items)"
                : bar     ? "met"
                          : "MISSED");
    if (kProtectedItems <= max_items && !run_protected_case(bin, work, runs)) failed = true;
    fs::remove_all(work);
    return bar && !failed ? 0 : 1;
}

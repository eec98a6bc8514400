// Fault tests of the quarantine store with real processes: a cleanup killed at random moments,
// and two processes adding entries at the same time. Children are forked from this
// single-threaded test process and leave with _exit, never returning into the test framework.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "sorvane_core/cleanup.hpp"
#include "sorvane_core/quarantine.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
using sc::FoundItem;
using sc::quarantine::Entry;
using sc::quarantine::Store;
using sorvane_test::read_text;
using sorvane_test::TempDir;

using Clock = std::chrono::steady_clock;

// A plain file of `size` bytes (not flushed: setting up many rounds must stay quick).
void put(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// A cleanup's worth of folder items, each holding two files.
std::vector<FoundItem> make_items(const fs::path& home, int n) {
    std::vector<FoundItem> items;
    for (int i = 0; i < n; ++i) {
        FoundItem it;
        it.rule_id = "caches";
        it.label = "Cache " + std::to_string(i);
        it.path = home / "Library/Caches" / ("item" + std::to_string(i));
        it.size_bytes = 8192;
        put(it.path / "a.bin", 4096);
        put(it.path / "b/c.bin", 100);
        items.push_back(std::move(it));
    }
    return items;
}

bool intact(const fs::path& dir) {
    std::error_code ec;
    return fs::file_size(dir / "a.bin", ec) == 4096 && fs::file_size(dir / "b/c.bin", ec) == 100;
}

// Forks a child that runs `body` and leaves with its result as exit status.
template <class Body>
pid_t fork_child(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(QuarantineFaults, CleanupKilledAtRandomMomentsLosesNothing) {
    constexpr int kItems = 12;
    constexpr auto kBudget = std::chrono::milliseconds(2500);
    constexpr int kMinRounds = 10;
    constexpr int kMaxRounds = 60;

    // How long one uninterrupted cleanup takes here (also checks that one completes).
    Clock::duration full{};
    {
        TempDir tmp;
        auto items = make_items(tmp / "home", kItems);
        Store store = *Store::open(tmp / "data");
        const auto start = Clock::now();
        pid_t pid = fork_child([&] {
            auto r = sc::cleanup::execute(items, store, 30);
            return r.failed.empty() && r.moved.size() == kItems ? 0 : 1;
        });
        const int status = wait_status(pid);
        full = Clock::now() - start;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(store.list().size(), static_cast<std::size_t>(kItems));
    }

    // Each kill waits until a random number of entries is recorded, then a random part of the
    // time two adds take, so it lands at any point of the cleanup however busy the machine is.
    std::mt19937_64 rng(std::random_device{}());
    const long per_item_us = std::max<long>(
        50, std::chrono::duration_cast<std::chrono::microseconds>(full).count() / kItems);
    std::uniform_int_distribution<std::size_t> recorded_before_kill(0, kItems - 1);
    std::uniform_int_distribution<long> delay_us(0, 2 * per_item_us);
    int rounds = 0;
    int interrupted_midway = 0;
    const auto deadline = Clock::now() + kBudget;
    while (rounds < kMaxRounds && (rounds < kMinRounds || Clock::now() < deadline)) {
        ++rounds;
        TempDir tmp;
        auto items = make_items(tmp / "home", kItems);
        Store store = *Store::open(tmp / "data");

        pid_t pid = fork_child([&] {
            sc::cleanup::execute(items, store, 30);
            return 0;
        });
        const std::size_t wait_for = recorded_before_kill(rng);
        bool exited = false;
        int status = 0;
        while (!exited && store.list().size() < wait_for) {
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            ::usleep(100);
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        if (!exited) {
            ::kill(pid, SIGKILL);
            wait_status(pid);
        }

        // The index is always a whole document: the old one or the new one.
        const fs::path index = store.root / "index.json";
        if (fs::exists(index)) {
            ASSERT_TRUE(sc::quarantine::parse_index(read_text(index)).has_value())
                << "round " << rounds << ": damaged index";
        }
        const std::vector<Entry> listed = store.list();
        int in_neither = 0;
        std::size_t moved = 0;
        for (const FoundItem& it : items) {
            const bool at_place = fs::exists(it.path);
            std::vector<const Entry*> entries;
            for (const Entry& e : listed) {
                if (e.original_path == it.path) entries.push_back(&e);
            }
            ASSERT_LE(entries.size(), 1u) << it.path;
            if (at_place) {
                EXPECT_TRUE(intact(it.path)) << it.path;
                EXPECT_TRUE(entries.empty()) << "both in place and listed: " << it.path;
            } else if (!entries.empty()) {
                ++moved;
                EXPECT_EQ(entries[0]->stored_path,
                          store.root / entries[0]->id / it.path.filename());
                EXPECT_TRUE(intact(entries[0]->stored_path)) << it.path;
            } else {
                // The one item being moved when the process died: it must lie, whole, in an
                // entry folder of its own.
                ++in_neither;
                bool found = false;
                for (const auto& de : fs::directory_iterator(store.root)) {
                    if (intact(de.path() / it.path.filename())) found = true;
                }
                EXPECT_TRUE(found) << "lost: " << it.path;
            }
        }
        EXPECT_LE(in_neither, 1) << "round " << rounds;
        EXPECT_EQ(listed.size(), moved);
        if (moved > 0 && moved < items.size()) ++interrupted_midway;
        if (HasFailure()) break;
    }
    RecordProperty("rounds", rounds);
    RecordProperty("per_item_us", static_cast<int>(per_item_us));
    RecordProperty("interrupted_midway", interrupted_midway);
    // The kills must really have landed inside cleanups for the checks above to mean anything.
    EXPECT_GT(interrupted_midway, 0) << "in " << rounds << " rounds";
}

TEST(QuarantineFaults, TwoProcessesAddingAtOnceLoseNoEntry) {
    constexpr int kPerChild = 25;
    TempDir tmp;
    Store store = *Store::open(tmp / "data");
    std::vector<std::vector<FoundItem>> batches;
    for (int c = 0; c < 2; ++c)
        batches.push_back(make_items(tmp / ("home" + std::to_string(c)), kPerChild));

    // Both children wait on one pipe so that they start adding together.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (const auto& batch : batches) {
        pids.push_back(fork_child([&] {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            Store own = *Store::open(tmp / "data");  // a separate store object per process
            int failures = 0;
            for (const FoundItem& it : batch) failures += own.add(it, 30) ? 0 : 1;
            return failures;
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);  // releases both children
    for (pid_t pid : pids) {
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::vector<Entry> listed = store.list();
    EXPECT_EQ(listed.size(), 2u * kPerChild);
    std::set<fs::path> originals;
    for (const Entry& e : listed) {
        originals.insert(e.original_path);
        EXPECT_TRUE(intact(e.stored_path)) << e.stored_path;
    }
    for (const auto& batch : batches) {
        for (const FoundItem& it : batch) EXPECT_EQ(originals.count(it.path), 1u) << it.path;
    }
}

}  // namespace

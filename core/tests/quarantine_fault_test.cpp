// Fault tests of the quarantine store with real processes: cleanups, restores and the three
// purges killed (SIGKILL) at random moments, and two processes adding entries at the same time.
// Children are forked once the task scheduler's worker threads have ended (sorvane_test::
// fork_alone) and leave with _exit, never returning into the test framework.
//
// Every killed operation must leave each item either in its place, whole and not listed, or
// listed once with its stored copy whole; a purge must leave each entry either listed and whole
// or gone with nothing of it left. The store is opened again before the checks, as the next
// command would open it.
//
// Rounds per operation: SORVANE_FAULT_ROUNDS (default 12); the counts of each run are written
// to the test's properties (and printed). The two-process run lasts SORVANE_STRESS_SECONDS
// (default 3).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cleanup_steps.hpp"
#include "fixture.hpp"
#include "sorvane_core/cleanup.hpp"
#include "sorvane_core/quarantine.hpp"
#include "sorvane_core/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
using sc::FoundItem;
using sc::quarantine::Entry;
using sc::quarantine::Store;
using sorvane_test::TempDir;

using Clock = std::chrono::steady_clock;

constexpr int kItems = 16;
constexpr int kFilesPerItem = 24;

int rounds_per_operation() {
    const char* v = std::getenv("SORVANE_FAULT_ROUNDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 12;
}

// A plain file of `size` bytes (not flushed: setting up many rounds must stay quick).
void put(const fs::path& p, std::size_t size) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// A cleanup's worth of folder items, each holding files in two levels of folders.
std::vector<FoundItem> make_items(const fs::path& home, int n) {
    std::vector<FoundItem> items;
    for (int i = 0; i < n; ++i) {
        FoundItem it;
        it.rule_id = "caches";
        it.label = "Cache " + std::to_string(i);
        it.path = home / "Library/Caches" / ("item" + std::to_string(i));
        it.size_bytes = 8192;
        for (int f = 0; f < kFilesPerItem; ++f)
            put(it.path / ("d" + std::to_string(f % 3)) / ("f" + std::to_string(f)), 100 + f);
        items.push_back(std::move(it));
    }
    return items;
}

bool intact(const fs::path& dir) {
    std::error_code ec;
    for (int f = 0; f < kFilesPerItem; ++f) {
        if (fs::file_size(dir / ("d" + std::to_string(f % 3)) / ("f" + std::to_string(f)), ec) !=
            static_cast<std::uintmax_t>(100 + f))
            return false;
    }
    return true;
}

// Forks a child that runs `body` and leaves with its result as exit status.
template <class Body>
pid_t fork_child(Body body) {
    const pid_t pid = sorvane_test::fork_alone();
    if (pid == 0) ::_exit(body());
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

enum class Op { cleanup, restore, purge_all, purge_ids, purge_expired };

const char* name_of(Op op) {
    switch (op) {
        case Op::cleanup:
            return "cleanup";
        case Op::restore:
            return "restore";
        case Op::purge_all:
            return "purge_all";
        case Op::purge_ids:
            return "purge_ids";
        case Op::purge_expired:
            return "purge_expired";
    }
    return "?";
}

struct Round {
    TempDir tmp;
    fs::path home = tmp / "home";
    std::vector<FoundItem> items = make_items(home, kItems);
    std::vector<std::string> ids;  // entries made by the set-up (restores and purges)

    Store open() const { return *Store::open(tmp / "data", home); }

    // Everything but the cleanup starts from a quarantine holding every item.
    explicit Round(Op op) {
        if (op == Op::cleanup) return;
        Store s = open();
        const auto r = sc::cleanup::execute(items, s, op == Op::purge_expired ? 0 : 30);
        for (const Entry& e : r.moved) ids.push_back(e.id);
    }

    int run(Op op) const {
        Store s = open();
        switch (op) {
            case Op::cleanup: {
                const auto r = sc::cleanup::execute(items, s, 30);
                return r.failed.empty() ? 0 : 1;
            }
            case Op::restore: {
                int failures = 0;
                for (const std::string& id : ids) failures += s.restore(id) ? 0 : 1;
                return failures == 0 ? 0 : 1;
            }
            case Op::purge_all:
                return s.purge_all() ? 0 : 1;
            case Op::purge_ids:
                return s.purge_ids(ids) ? 0 : 1;
            case Op::purge_expired:
                return s.purge_expired(std::numeric_limits<std::int64_t>::max()) ? 0 : 1;
        }
        return 1;
    }
};

struct Outcome {
    int in_place = 0;
    int listed = 0;
    int gone = 0;  // purged
};

// Checks the state after a kill (or the end); gives the counts, or the failure text.
std::string check(Op op, const Round& r, Outcome& out) {
    const Store s = r.open();
    const std::vector<Entry> listed = s.list();
    const bool purge = op != Op::cleanup && op != Op::restore;
    for (const FoundItem& it : r.items) {
        std::vector<const Entry*> entries;
        for (const Entry& e : listed)
            if (e.original_path == it.path) entries.push_back(&e);
        const bool at_place = fs::exists(fs::symlink_status(it.path));
        if (entries.size() > 1) return "listed twice: " + it.path.string();
        if (at_place && !entries.empty()) return "both in place and listed: " + it.path.string();
        if (at_place) {
            if (purge) return "a purge put an item back: " + it.path.string();
            if (!intact(it.path)) return "not whole in place: " + it.path.string();
            ++out.in_place;
        } else if (!entries.empty()) {
            const Entry& e = *entries[0];
            if (e.stored_path != s.root / e.id / it.path.filename())
                return "stored path off: " + e.stored_path.string();
            if (!intact(e.stored_path)) return "listed but not whole: " + e.stored_path.string();
            ++out.listed;
        } else {
            if (!purge) return "lost: " + it.path.string();
            ++out.gone;
        }
    }
    // Nothing of a purged entry may remain: only listed entries have folders, and the
    // removals an interrupted purge left were finished by the open above.
    std::set<std::string> listed_ids;
    for (const Entry& e : listed) listed_ids.insert(e.id);
    for (const auto& de : fs::directory_iterator(s.root)) {
        const std::string n = de.path().filename().string();
        if (n == "index.json" || n == "index.json.tmp" || n == "index.lock" || n == ".records")
            continue;
        if (n == ".removing") {
            if (!fs::is_empty(de.path())) return "leftovers not removed";
            continue;
        }
        if (n.starts_with("index.json.damaged-")) return "index damaged";
        if (!listed_ids.contains(n)) return "folder of no listed entry: " + n;
    }
    return {};
}

TEST(QuarantineFaults, OperationsKilledAtRandomMomentsLoseNothing) {
    const int rounds = rounds_per_operation();
    std::mt19937_64 rng(std::random_device{}());
    for (Op op : {Op::cleanup, Op::restore, Op::purge_all, Op::purge_ids, Op::purge_expired}) {
        // How long one uninterrupted operation takes here (the median of three, so that one
        // slow moment of a busy machine does not stretch every delay), and that it succeeds.
        std::vector<Clock::duration> durations;
        for (int t = 0; t < 3; ++t) {
            Round r(op);
            const auto start = Clock::now();
            const int status = wait_status(fork_child([&] { return r.run(op); }));
            durations.push_back(Clock::now() - start);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name_of(op);
            Outcome o;
            ASSERT_EQ(check(op, r, o), "") << name_of(op);
        }
        std::sort(durations.begin(), durations.end());
        const Clock::duration full = durations[1];
        const long full_us = std::max<long>(
            200, std::chrono::duration_cast<std::chrono::microseconds>(full).count());
        std::uniform_int_distribution<long> delay_us(0, full_us * 11 / 10);
        std::uniform_int_distribution<long> move_delay_us(0, 400);
        int killed = 0;
        int midway = 0;
        for (int i = 0; i < rounds; ++i) {
            Round r(op);
            const pid_t pid = fork_child([&] { return r.run(op); });
            // Every other cleanup is killed among its moves: once its first item has left its
            // place (a cleanup spends most of its time writing records before the first move).
            if (op == Op::cleanup && i % 2 == 1) {
                const auto give_up = Clock::now() + std::chrono::seconds(10);
                while (fs::exists(r.items.front().path) && Clock::now() < give_up) {
                    int st = 0;
                    if (::waitpid(pid, &st, WNOHANG) == pid) break;
                }
                ::usleep(static_cast<useconds_t>(move_delay_us(rng)));
            } else {
                ::usleep(static_cast<useconds_t>(delay_us(rng)));
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                status = wait_status(pid);
            }
            if (WIFSIGNALED(status)) ++killed;
            // A purge killed while its folders were set aside leaves them for the next open.
            const fs::path removing = r.tmp / "data/Quarantine/.removing";
            std::error_code ec;
            const bool left_work = fs::exists(removing, ec) && !fs::is_empty(removing, ec);
            // Every other round is checked as a new process would: without the index this
            // process remembers, trusting only what the lock file and the folders show.
            if (i % 2 == 0) {
                ASSERT_TRUE(Store::open(r.tmp / "elsewhere", r.home));
            }
            Outcome o;
            const std::string why = check(op, r, o);
            ASSERT_EQ(why, "") << name_of(op) << ", round " << i;
            const int done = op == Op::cleanup ? o.listed : op == Op::restore ? o.in_place : o.gone;
            if ((done > 0 && done < kItems) || left_work) ++midway;
        }
        std::printf(
            "%s: %d rounds, %d killed before the end, %d killed midway (items partly done, or "
            "folders set aside) (%ld us uninterrupted)\n",
            name_of(op), rounds, killed, midway, full_us);
        ::testing::Test::RecordProperty(std::string(name_of(op)) + "_rounds", rounds);
        ::testing::Test::RecordProperty(std::string(name_of(op)) + "_killed", killed);
        ::testing::Test::RecordProperty(std::string(name_of(op)) + "_midway", midway);
    }
}

TEST(QuarantineFaults, TwoProcessesAddingAtOnceLoseNoEntry) {
    constexpr int kPerChild = 25;
    TempDir tmp;
    Store store = *Store::open(tmp / "data", tmp / "home");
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
            Store own = *Store::open(tmp / "data", tmp / "home");  // a store object per process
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

// Two processes share one quarantine and one settings file for a while: each cleans fresh
// items of its own, restores some of its entries, purges others (by id and by expiry), saves
// its own settings and reads them back. Each keeps a ledger of where its items must be and
// checks it against the store after every round: nothing lost, nothing extra, no failure, and
// every settings read is one whole file.
struct StressCounts {
    int rounds = 0, moved = 0, restored = 0, purged = 0, saves = 0, reads = 0;
    int failures = 0, lost = 0, torn = 0;
};

int stress_seconds() {
    const char* v = std::getenv("SORVANE_STRESS_SECONDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 3;
}

StressCounts stress(const fs::path& data, const fs::path& home, int who, Clock::time_point end) {
    StressCounts c;
    std::mt19937_64 rng(static_cast<std::uint64_t>(who) * 7919 + 1);
    const sc::settings::Settings mine{{"/protegida/" + std::to_string(who)}, who == 0 ? 7u : 90u};
    const sc::settings::Settings theirs{{"/protegida/" + std::to_string(1 - who)},
                                        who == 0 ? 90u : 7u};
    std::map<std::string, FoundItem> listed;  // entry id -> the item it holds
    std::vector<FoundItem> in_place;
    int made = 0;
    while (Clock::now() < end) {
        ++c.rounds;
        auto store = Store::open(data, home);
        if (!store) {
            ++c.failures;
            continue;
        }
        // Clean a few fresh items.
        std::vector<FoundItem> fresh;
        for (int i = 0; i < 6; ++i) {
            FoundItem it;
            it.rule_id = "caches";
            it.label = "Cache";
            it.path = home / ("p" + std::to_string(who)) / ("item" + std::to_string(made++));
            it.size_bytes = 1;
            for (int f = 0; f < kFilesPerItem; ++f)
                put(it.path / ("d" + std::to_string(f % 3)) / ("f" + std::to_string(f)), 100 + f);
            fresh.push_back(std::move(it));
        }
        const auto r = sc::cleanup::execute(fresh, *store, 30);
        c.failures += static_cast<int>(r.failed.size());
        for (const Entry& e : r.moved) {
            for (const FoundItem& it : fresh)
                if (it.path == e.original_path) listed[e.id] = it;
        }
        c.moved += static_cast<int>(r.moved.size());
        // Restore one entry, purge two by id, purge the expired (none of them yet).
        std::vector<std::string> ids;
        for (const auto& [id, it] : listed) ids.push_back(id);
        std::shuffle(ids.begin(), ids.end(), rng);
        if (!ids.empty()) {
            if (store->restore(ids[0])) {
                in_place.push_back(listed[ids[0]]);
                listed.erase(ids[0]);
                ++c.restored;
            } else {
                ++c.failures;
            }
        }
        if (ids.size() >= 3) {
            if (store->purge_ids({ids[1], ids[2]})) {
                listed.erase(ids[1]);
                listed.erase(ids[2]);
                c.purged += 2;
            } else {
                ++c.failures;
            }
        }
        if (!store->purge_expired(static_cast<std::int64_t>(std::time(nullptr)))) ++c.failures;
        // Settings: save mine, read whatever is there.
        c.failures += mine.save(data) ? 0 : 1;
        ++c.saves;
        const auto seen = sc::settings::Settings::load(data);
        ++c.reads;
        if (seen != mine && seen != theirs) ++c.torn;
        // The ledger against the store, opened anew as the next command would.
        const auto now = Store::open(data, home)->list();
        std::set<std::string> seen_ids;
        for (const Entry& e : now) {
            if (!e.original_path.native().starts_with(
                    (home / ("p" + std::to_string(who))).native()))
                continue;
            seen_ids.insert(e.id);
            if (!listed.contains(e.id) || !intact(e.stored_path)) ++c.lost;
        }
        for (const auto& [id, it] : listed) c.lost += seen_ids.contains(id) ? 0 : 1;
        for (const FoundItem& it : in_place) c.lost += intact(it.path) ? 0 : 1;
    }
    return c;
}

TEST(QuarantineFaults, TwoProcessesCleaningRestoringPurgingAndSavingAtOnceLoseNothing) {
    TempDir tmp;
    const fs::path data = tmp / "data";
    const auto end = Clock::now() + std::chrono::seconds(stress_seconds());
    int pipes[2][2];
    std::vector<pid_t> pids;
    for (int who = 0; who < 2; ++who) {
        ASSERT_EQ(::pipe(pipes[who]), 0);
        pids.push_back(fork_child([&] {
            const StressCounts c = stress(data, tmp / "home", who, end);
            (void)!::write(pipes[who][1], &c, sizeof c);
            return 0;
        }));
    }
    StressCounts total;
    for (int who = 0; who < 2; ++who) {
        StressCounts c;
        ASSERT_EQ(::read(pipes[who][0], &c, sizeof c), static_cast<ssize_t>(sizeof c));
        const int status = wait_status(pids[static_cast<std::size_t>(who)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::printf(
            "process %d: %d rounds, %d items moved, %d restored, %d purged, %d settings saves, "
            "%d reads; %d failures, %d lost, %d torn reads\n",
            who, c.rounds, c.moved, c.restored, c.purged, c.saves, c.reads, c.failures, c.lost,
            c.torn);
        total.rounds += c.rounds;
        total.failures += c.failures;
        total.lost += c.lost;
        total.torn += c.torn;
        ::close(pipes[who][0]);
        ::close(pipes[who][1]);
    }
    EXPECT_GT(total.rounds, 2);
    EXPECT_EQ(total.failures, 0);
    EXPECT_EQ(total.lost, 0);
    EXPECT_EQ(total.torn, 0);
    RecordProperty("rounds", total.rounds);
}

}  // namespace

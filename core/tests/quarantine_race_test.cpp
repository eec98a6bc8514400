// Races between the quarantine's checks and its acts, injected deterministically: this test
// program puts its own open and openat (the test library's), lstat, fstatat, mkdir, mkdirat,
// rename, renameat, renameat2 and unlinkat in front of the C library's (the program's own
// definitions win for the whole process). While a test arms it, the n-th of those calls first runs
// the test's swap (a folder replaced by a link to an outside folder holding the same names, or a
// file appearing where an item goes back) and then makes the real call. Every n from the first to
// the last call of the operation is tried, so the swap lands in every window between a check and
// the act that follows it.
//
// What must hold, whatever the moment: nothing outside is moved, written or deleted; every item
// is in its place or listed; nothing that appeared at a restored item's place is replaced.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cleanup_steps.hpp"
#include "fixture.hpp"
#include "open_calls.hpp"
#include "sorvane_core/cleanup.hpp"
#include "sorvane_core/quarantine.hpp"

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_calls{0};
int g_target = -1;
std::function<void()> g_swap;
thread_local bool g_in_swap = false;

// Counts the call and, at the armed one, runs the swap first.
void before_call() {
    if (!g_armed.load() || g_in_swap) return;
    const int n = g_calls.fetch_add(1);
    if (n == g_target && g_swap) {
        g_in_swap = true;
        g_swap();
        g_in_swap = false;
    }
}

// Opens go through the test library's open and openat, which call this first.
const bool g_opens_counted =
    (sorvane_test::set_open_hook([](int, const char*) { before_call(); }), true);

}  // namespace

extern "C" {
int lstat(const char* path, struct stat* st) {
    before_call();
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW));
}
int mkdir(const char* path, mode_t mode) {
    before_call();
    return static_cast<int>(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}
int rename(const char* from, const char* to) {
    before_call();
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    before_call();
    return static_cast<int>(::syscall(SYS_newfstatat, dirfd, path, st, flags));
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    before_call();
    return static_cast<int>(::syscall(SYS_mkdirat, dirfd, path, mode));
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    before_call();
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    before_call();
    return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}
int unlinkat(int dirfd, const char* path, int flags) {
    before_call();
    return static_cast<int>(::syscall(SYS_unlinkat, dirfd, path, flags));
}
}

namespace {

namespace sc = sorvane_core;
using sc::FoundItem;
using sc::quarantine::Entry;
using sc::quarantine::Store;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::read_text;
using sorvane_test::TempDir;
using sorvane_test::write_text;

// Arms the hooks for one operation: the swap runs before the call numbered `target` (none when
// negative); gives the number of calls the operation made.
template <class Op>
int with_swap_at(int target, std::function<void()> swap, Op op) {
    g_target = target;
    g_swap = std::move(swap);
    g_calls = 0;
    g_armed = true;
    op();
    g_armed = false;
    g_swap = nullptr;
    return g_calls.load();
}

// Every file below a folder with its content: what "nothing outside changed" compares.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& de : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(de.path(), dir).string();
        out[rel] = de.is_regular_file() ? read_text(de.path()) : std::string("<folder>");
    }
    return out;
}

// Replaces the folder `dir` by a link to `outside` (the folder itself goes to `dir`-real).
void swap_for_link(const fs::path& dir, const fs::path& outside) {
    std::error_code ec;
    fs::rename(dir, dir.string() + "-real", ec);
    if (!ec) fs::create_directory_symlink(outside, dir, ec);
}

FoundItem trash_item(const fs::path& p) {
    FoundItem it;
    it.rule_id = "trash";
    it.label = "Item na Lixeira";
    it.cls = sc::RiskClass::recoverable;
    it.path = p;
    it.size_bytes = 4096;
    return it;
}

// A home whose Trash holds three folders, and an outside folder holding the same names.
struct Fixture {
    TempDir tmp;
    fs::path home = make_dir(tmp / "home");
    fs::path outside = make_dir(tmp / "outside");
    sc::Env env = sc::Env::for_home(home);
    std::vector<FoundItem> items;

    Fixture() {
        for (const char* n : {"A", "B", "C"}) {
            write_text(home / ".Trash" / n / "file", std::string("inside ") + n);
            write_text(outside / n / "file", std::string("outside ") + n);
            items.push_back(trash_item(home / ".Trash" / n));
        }
    }
    Store store() const { return *Store::open(env.data_dir, home); }
};

// Each item is in its place (in the real Trash, wherever the swap put it) or listed, whole.
void expect_in_place_or_listed(const Fixture& f, const std::string& when) {
    const auto listed = f.store().list();
    for (const FoundItem& it : f.items) {
        const std::string name = it.path.filename().string();
        const std::string inside = "inside " + name;
        bool found = false;
        for (const fs::path& place :
             {f.home / ".Trash-real" / name / "file", f.home / ".Trash" / name / "file"}) {
            if (fs::is_symlink(place.parent_path().parent_path())) continue;
            if (fs::exists(place) && read_text(place) == inside) found = true;
        }
        for (const Entry& e : listed) {
            if (e.stored_path.filename() == name && read_text(e.stored_path / "file") == inside)
                found = true;
        }
        EXPECT_TRUE(found) << when << ": " << name << " neither in place nor listed";
    }
}

TEST(QuarantineRaces, ACleanupNeverMovesAnythingFromOutside) {
    int calls = 0;
    {
        Fixture f;
        const auto plan = sc::cleanup::plan(f.env, {}, f.items, f.items);
        ASSERT_EQ(plan.ok.size(), 3u);
        const Store s = f.store();
        calls = with_swap_at(-1, {}, [&] { sc::cleanup::execute(plan, s, 30); });
        ASSERT_EQ(s.list().size(), 3u);
    }
    ASSERT_GT(calls, 0);
    int swapped = 0;
    for (int k = 0; k < calls; ++k) {
        Fixture f;
        const auto before = snapshot(f.outside);
        const auto plan = sc::cleanup::plan(f.env, {}, f.items, f.items);
        const Store s = f.store();
        with_swap_at(
            k, [&] { swap_for_link(f.home / ".Trash", f.outside); },
            [&] { sc::cleanup::execute(plan, s, 30); });
        swapped += fs::is_symlink(f.home / ".Trash");
        EXPECT_EQ(snapshot(f.outside), before) << "swap before call " << k;
        expect_in_place_or_listed(f, "swap before call " + std::to_string(k));
        if (HasFailure()) break;
    }
    RecordProperty("windows", calls);
    RecordProperty("swaps", swapped);
    if (!HasFailure())
        std::printf("cleanup: %d windows tried, %d swaps made, 0 outside files touched\n", calls,
                    swapped);
}

TEST(QuarantineRaces, ARestoreNeverWritesOutsideNorReplacesWhatAppeared) {
    // The item's parent folder becomes a link to the outside folder, or something appears at
    // the item's place, before each call of the restore in turn.
    enum Kind { parent_becomes_link, place_taken };
    for (Kind kind : {parent_becomes_link, place_taken}) {
        int calls = 0;
        {
            Fixture f;
            write_text(f.home / "Library/Caches/App/blob", "inside App");
            const Store s = f.store();
            auto e = s.add(trash_item(f.home / "Library/Caches/App"), 30);
            ASSERT_TRUE(e);
            calls = with_swap_at(-1, {}, [&] { ASSERT_TRUE(s.restore(e->id)); });
        }
        int refused = 0;
        for (int k = 0; k < calls; ++k) {
            Fixture f;
            const fs::path item = f.home / "Library/Caches/App";
            write_text(item / "blob", "inside App");
            const Store s = f.store();
            auto e = s.add(trash_item(item), 30);
            ASSERT_TRUE(e);
            const auto before = snapshot(f.outside);
            std::expected<fs::path, sc::quarantine::QError> r;
            with_swap_at(
                k,
                [&] {
                    if (kind == parent_becomes_link) {
                        swap_for_link(f.home / "Library/Caches", f.outside);
                    } else if (const int fd =
                                   ::open(item.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                               fd >= 0) {
                        ::write(fd, "appeared", 8);
                        ::close(fd);
                    }
                },
                [&] { r = s.restore(e->id); });
            const std::string when = std::string(kind == place_taken ? "place taken" : "link") +
                                     " before call " + std::to_string(k);
            EXPECT_EQ(snapshot(f.outside), before) << when;
            const bool listed = s.list() == std::vector<Entry>{*e};
            if (r) {
                EXPECT_FALSE(listed) << when;
                const fs::path back = fs::is_symlink(f.home / "Library/Caches")
                                          ? f.home / "Library/Caches-real/App/blob"
                                          : item / "blob";
                EXPECT_EQ(read_text(back), "inside App") << when;
            } else {
                ++refused;
                EXPECT_TRUE(listed) << when;
                EXPECT_EQ(read_text(e->stored_path / "blob"), "inside App") << when;
            }
            if (kind == place_taken && fs::is_regular_file(item)) {
                EXPECT_EQ(read_text(item), "appeared") << when;
            }
            if (HasFailure()) return;
        }
        if (!HasFailure())
            std::printf("restore (%s): %d windows tried, %d refused, 0 outside files touched\n",
                        kind == place_taken ? "place taken" : "parent becomes a link", calls,
                        refused);
    }
}

TEST(QuarantineRaces, APurgeNeverDeletesOutside) {
    int calls = 0;
    {
        Fixture f;
        const Store s = f.store();
        ASSERT_EQ(sc::cleanup::execute(f.items, s, 30).moved.size(), 3u);
        calls = with_swap_at(-1, {}, [&] { EXPECT_TRUE(s.purge_all()); });
    }
    for (int k = 0; k < calls; ++k) {
        Fixture f;
        const Store s = f.store();
        const auto moved = sc::cleanup::execute(f.items, s, 30).moved;
        ASSERT_EQ(moved.size(), 3u);
        const auto before = snapshot(f.outside);
        const fs::path victim = s.root / moved[1].id;
        with_swap_at(
            k, [&] { swap_for_link(victim, f.outside); }, [&] { (void)s.purge_all(); });
        EXPECT_EQ(snapshot(f.outside), before) << "swap before call " << k;
        if (HasFailure()) return;
    }
    if (!HasFailure()) std::printf("purge: %d windows tried, 0 outside files deleted\n", calls);
}

}  // namespace

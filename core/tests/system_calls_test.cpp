// How the walks use the system, seen through the calls they make: this test program puts its own
// open and openat (the test library's) and fdopendir in front of the C library's (the program's own
// definitions win over the library's for the whole process) and records what the core asks for
// while a test watches.
//
// What the records show:
// - every folder below a walk's start is opened once, by its single name, relative to its
//   parent's open handle, and listed without the C library's directory stream;
// - a folder chain thousands of levels deep costs an amount of path text in proportion to its
//   depth (not to the square of it, as re-opening every level from the root would);
// - a full scan opens each folder of a creative folder once for both the stale-project search
//   and the protected total.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "open_calls.hpp"
#include "sorvane_core/catalog.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/map.hpp"
#include "sorvane_core/scan.hpp"

namespace fs = std::filesystem;

namespace {

struct Open {
    bool relative;  // relative to an open folder (not the working folder)
    std::string path;
};

std::atomic<bool> g_watching{false};
std::mutex g_mutex;
std::vector<Open> g_opens;
std::atomic<int> g_streams{0};

void record(int dirfd, const char* path) {
    if (!g_watching.load()) return;
    std::lock_guard lock(g_mutex);
    g_opens.push_back({dirfd != AT_FDCWD && path[0] != '/', path});
}

// Opens go through the test library's open and openat, which call this first.
const bool g_opens_recorded = (sorvane_test::set_open_hook(record), true);

// Records the calls made while it lives.
class Watch {
  public:
    Watch() {
        std::lock_guard lock(g_mutex);
        g_opens.clear();
        g_streams = 0;
        g_watching = true;
    }
    ~Watch() { g_watching = false; }
    std::vector<Open> opens() const {
        std::lock_guard lock(g_mutex);
        return g_opens;
    }
    int streams() const { return g_streams.load(); }
};

}  // namespace

extern "C" {
DIR* fdopendir(int fd) {
    if (g_watching.load()) ++g_streams;
    static const auto real = reinterpret_cast<DIR* (*)(int)>(::dlsym(RTLD_NEXT, "fdopendir"));
    return real(fd);
}
}

namespace {

using sorvane_test::make_dir;
using sorvane_test::write_file;

// How many opens name this folder: by a path ending in it or by its single name.
int opens_of(const std::vector<Open>& opens, const std::string& name) {
    int n = 0;
    for (const auto& o : opens) {
        const std::string& p = o.path;
        if (p == name || (p.size() > name.size() && p.ends_with("/" + name))) ++n;
    }
    return n;
}

// A chain of folders `depth` levels deep below `top` (each named "d"), made relative to the
// level above; a small file at the bottom, whose allocated size goes to `bottom_size`.
void make_chain(const fs::path& top, int depth, std::uint64_t& bottom_size) {
    make_dir(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int f = ::openat(fd, "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "sorvane", 7), 7);
    ASSERT_EQ(::fsync(f), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(f, &st), 0);
    bottom_size = 512u * static_cast<std::uint64_t>(st.st_blocks);
    ::close(f);
    ::close(fd);
}

// Removes what make_chain made, from the bottom up through "..", two handles at a time (the
// shared clean-up would hold one handle per level).
void remove_chain(const fs::path& top, int depth) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (int i = 0; i < depth; ++i) {
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0) return;
        fd = next;
    }
    ::unlinkat(fd, "bottom", 0);
    for (int i = 0; i < depth; ++i) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) return;
        fd = up;
        ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    ::close(fd);
}

std::size_t path_bytes(const std::vector<Open>& opens) {
    std::size_t n = 0;
    for (const auto& o : opens) n += o.path.size();
    return n;
}

TEST(SystemCalls, SubfoldersAreOpenedByNameRelativeToTheirParentAndReadInBulk) {
    sorvane_test::TempDir tmp;
    const fs::path root = tmp / "root";
    std::vector<std::string> names;
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 4; ++b) {
            const std::string an = "a" + std::to_string(a);
            const std::string bn = "b" + std::to_string(a) + "_" + std::to_string(b);
            write_file(root / an / bn / "f.bin", 5000);
            names.push_back(bn);
        }
        names.push_back("a" + std::to_string(a));
    }
    const std::uint64_t want = sorvane_test::tree_allocated_size(root);

    Watch w;
    EXPECT_EQ(sorvane_core::disk::dir_size(root), want);
    const auto opens = w.opens();
    for (const auto& n : names) {
        int relative = 0;
        for (const auto& o : opens) {
            if (o.path == n && o.relative) ++relative;
        }
        EXPECT_EQ(opens_of(opens, n), 1) << n;
        EXPECT_EQ(relative, 1) << n << " is opened by its name relative to its parent";
    }
#if defined(SORVANE_BULK_LISTING)
    EXPECT_EQ(w.streams(), 0) << "folders are read with the bulk directory read";
#endif
}

TEST(SystemCalls, DeepChainsCostPathTextInProportionToTheirDepth) {
    constexpr int kDepth = 3000;  // 6,000 bytes of path below the start: past PATH_MAX
    sorvane_test::TempDir tmp;
    const fs::path home = tmp / "home";
    std::uint64_t bottom = 0;
    make_chain(home / ".Trash/chain", kDepth, bottom);
    ASSERT_GT(bottom, 0u);
    const auto env = sorvane_core::Env::for_home(home);
    const sorvane_core::settings::Settings settings;
    const std::size_t budget = 16u * kDepth;

    {
        Watch w;
        EXPECT_EQ(sorvane_core::disk::dir_size(home / ".Trash"), bottom);
        EXPECT_LT(path_bytes(w.opens()), budget) << "dir_size";
    }
    {
        Watch w;
        auto nodes = sorvane_core::map::map_dir(env, settings, home / ".Trash", 10);
        ASSERT_TRUE(nodes.has_value());
        ASSERT_EQ(nodes->size(), 1u);
        EXPECT_EQ((*nodes)[0].size_bytes, bottom);
        EXPECT_LT(path_bytes(w.opens()), budget) << "map";
    }
    {
        sorvane_core::scan::ScanOptions opts;
        opts.include_health = false;
        Watch w;
        const auto report =
            sorvane_core::scan::scan_with(env, settings, opts, sorvane_core::catalog::builtin());
        ASSERT_EQ(report.items.size(), 1u);
        EXPECT_EQ(report.items[0].path, home / ".Trash/chain");
        EXPECT_EQ(report.items[0].size_bytes, bottom);
        EXPECT_LT(path_bytes(w.opens()), budget) << "scan";
    }
    remove_chain(home / ".Trash/chain", kDepth);
}

TEST(SystemCalls, AFullScanOpensEachFolderOfACreativeFolderOnce) {
    sorvane_test::TempDir tmp;
    const fs::path home = tmp / "home";
    // Music is walked by no catalog rule: only the stale-project search and the protected
    // total look at it. Deeper than the stale search goes, and a bundle, which it never enters.
    write_file(home / "Music/m1/m2/m3/m4/m5/m6/m7/m8/take.wav", 8192);
    write_file(home / "Music/m1/Song.logicx/Media/song.aif", 8192);
    const auto env = sorvane_core::Env::for_home(home);
    const sorvane_core::settings::Settings settings;
    sorvane_core::scan::ScanOptions opts;
    opts.include_health = false;

    Watch w;
    const auto report =
        sorvane_core::scan::scan_with(env, settings, opts, sorvane_core::catalog::builtin());
    EXPECT_EQ(report.totals.protected_bytes,
              sorvane_test::allocated_size(home / "Music/m1/m2/m3/m4/m5/m6/m7/m8/take.wav") +
                  sorvane_test::allocated_size(home / "Music/m1/Song.logicx/Media/song.aif"));
    const auto opens = w.opens();
    for (const char* n : {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "Song.logicx", "Media"})
        EXPECT_EQ(opens_of(opens, n), 1) << n;
}

}  // namespace

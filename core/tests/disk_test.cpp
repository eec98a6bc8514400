#include "sorvane_core/disk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace {

namespace disk = sorvane_core::disk;
namespace fs = std::filesystem;
using sorvane_test::allocated_size;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::TempDir;
using sorvane_test::write_file;

TEST(ShortHash, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "cbf29ce48422"},
        {"abc", "e71fa2190541"},
        // Digest 8be0e07b562230e (15 digits): its leading 12 significant digits.
        {"k0", "8be0e07b5622"},
        // Digest d2869e3e11ee9 (13 digits).
        {"k25620", "d2869e3e11ee"},
        // Digest 4ef487fe47 (10 digits, below 2^48): zero-padded to 12.
        {"k16495884", "004ef487fe47"},
    };
    for (const auto& [in, want] : cases) {
        const std::string got = disk::short_hash(in);
        ASSERT_EQ(got.size(), 12u) << in;
        for (char c : got) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << got;
        EXPECT_EQ(got, want) << in;
    }
}

TEST(ShortHash, HashesBytesNotCharacters) {
    // Bytes that are not valid UTF-8 are hashed as they are; they differ from their lossy text.
    EXPECT_NE(disk::short_hash("\xFF"), disk::short_hash("\xEF\xBF\xBD"));
    EXPECT_EQ(disk::short_hash(std::string("a\0b", 3)), disk::short_hash(std::string("a\0b", 3)));
    EXPECT_NE(disk::short_hash(std::string("a\0b", 3)), disk::short_hash("a"));
}

TEST(IsSkipDir, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {".git", true},
        {".Git", true},
        {"Node_Modules", true},
        {"$RECYCLE.BIN", true},
        {"System Volume Information", true},
        {".Trash", true},
        {"Fotos.photoslibrary", true},
        {"Safari.APP", true},
        {".app", true},
        {"Foo.framework", true},
        {"BİBLİOTECA.FRAMEWORK", true},  // non-ASCII name, lower-cased by ICU
        {"\xFF.app", true},              // ill-formed bytes do not hide the suffix
        {".gitignore", false},
        {"app", false},
        {"myapp", false},
        {"Foo.frameworks", false},
        {".trashes", false},
        {" .git", false},  // no trimming
        {".git ", false},
        {"", false},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(disk::is_skip_dir(name), want) << name;
}

TEST(VolumeUsage, OfAFolder) {
    TempDir tmp;
    const auto usage = disk::volume_usage(tmp.path());
    ASSERT_TRUE(usage.has_value());
    EXPECT_GT(usage->total, 0u);
    EXPECT_LE(usage->available, usage->total);
}

TEST(VolumeUsage, FailuresAreEmpty) {
    TempDir tmp;
    // std::filesystem::path can hold a NUL byte; the system cannot be asked about it.
    const fs::path with_nul(tmp.path().native() + std::string("\0x", 2));
    EXPECT_FALSE(disk::volume_usage(with_nul).has_value());
    EXPECT_FALSE(disk::volume_usage(tmp / "missing").has_value());
}

TEST(AgeDays, WholeDaysOfTheOwnModificationTime) {
    TempDir tmp;
    const fs::path f = write_file(tmp / "f", 10);
    const struct {
        std::int64_t offset;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {0, 0},
        {-(86'400 - 5), 0},
        {-(86'400 + 5), 1},
        {-(3 * 86'400 + 100), 3},
        {-(400LL * 86'400), 400},
        {3'600, std::nullopt},  // the future
    };
    for (const auto& c : cases) {
        sorvane_test::set_mtime_offset(f, c.offset);
        EXPECT_EQ(disk::age_days(f), c.want) << c.offset;
    }
}

TEST(AgeDays, LinksAndFailures) {
    TempDir tmp;
    const fs::path target = write_file(tmp / "target", 10);
    sorvane_test::set_mtime_offset(target, -10 * 86'400);
    // A link's own time counts, not its target's; a dangling link has an age too.
    const fs::path link = make_symlink(target, tmp / "link");
    sorvane_test::set_mtime_offset(link, -2 * 86'400 - 60);
    EXPECT_EQ(disk::age_days(link), 2u);
    const fs::path dangling = make_symlink(tmp / "nowhere", tmp / "dangling");
    sorvane_test::set_mtime_offset(dangling, -5 * 86'400 - 60);
    EXPECT_EQ(disk::age_days(dangling), 5u);

    EXPECT_FALSE(disk::age_days(tmp / "missing").has_value());
    EXPECT_FALSE(disk::age_days(fs::path(target.native() + std::string("\0", 1))).has_value());
}

TEST(NowSecs, MatchesTheClock) {
    // The real-time clock itself: time() may read a coarser clock that lags behind it.
    const auto clock_secs = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec);
    };
    const std::uint64_t before = clock_secs();
    const std::uint64_t now = disk::now_secs();
    const std::uint64_t after = clock_secs();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// A small tree with every kind of entry dir_size must handle.
class DirSizeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_dir(tmp / "root");
        // Outside the measured tree: targets of links, which must not be counted.
        big_outside = write_file(tmp / "outside/big.bin", 1 << 20);
        write_file(tmp / "outside/dir/inner.bin", 50'000);

        counted += allocated_size(write_file(root / "a.bin", 10'000));
        counted += allocated_size(write_file(root / "empty.txt", 0));
        counted += allocated_size(write_file(root / "sub/b.bin", 5'000));
        counted += allocated_size(write_file(root / "sub/c.bin", 70'000));
        fs::path deep = root / "deep";
        for (int i = 0; i < 40; ++i) deep /= "d" + std::to_string(i);
        counted += allocated_size(write_file(deep / "leaf.bin", 3'000));
        // Hard links count once per link.
        fs::create_hard_link(root / "a.bin", root / "sub/a-again.bin");
        counted += allocated_size(root / "a.bin");
        // Not valid UTF-8: walked and measured like any other name.
        counted += allocated_size(write_file(root / "caf\xE9/n\xFF.bin", 9'000));
        sparse = sorvane_test::make_sparse(root / "sparse.img", 64ull << 20);
        counted += allocated_size(sparse);
        make_dir(root / "empty-dir");

        // Entries that add nothing.
        make_symlink(big_outside, root / "link-to-file");
        make_symlink(tmp / "outside/dir", root / "sub/link-to-dir");
        make_symlink(tmp / "nowhere", root / "dangling");
        ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    }

    TempDir tmp;
    fs::path root, big_outside, sparse;
    std::uint64_t counted = 0;
};

TEST_F(DirSizeTree, SumsRegularFilesOnly) {
    ASSERT_GT(counted, 0u);
    EXPECT_EQ(disk::dir_size(root), counted);
    EXPECT_EQ(disk::dir_size(root), sorvane_test::tree_allocated_size(root));
    // Trailing separators name the same folder.
    EXPECT_EQ(disk::dir_size(root.native() + "/"), counted);
}

TEST_F(DirSizeTree, SparseFileCountsAllocatedBlocks) {
    EXPECT_EQ(disk::dir_size(sparse), allocated_size(sparse));
    EXPECT_LT(disk::dir_size(sparse), 64ull << 20);
}

TEST_F(DirSizeTree, StartPaths) {
    const fs::path link_to_root = make_symlink(root, tmp / "link-to-root");
    const fs::path only_link = make_dir(tmp / "only-link");
    make_symlink(big_outside, only_link / "big");
    const struct {
        fs::path start;
        std::uint64_t want;
    } cases[] = {
        {root / "a.bin", allocated_size(root / "a.bin")},
        {tmp / "missing", 0},
        {root / "link-to-file", 0},
        {root / "dangling", 0},
        {root / "pipe", 0},
        {link_to_root, counted},  // a start link to a folder is walked as that folder
        {only_link, 0},
        {root / "empty-dir", 0},
        {fs::path(root.native() + std::string("\0", 1)), 0},
        {fs::path(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(disk::dir_size(c.start), c.want) << c.start;
}

TEST_F(DirSizeTree, UnreadableFolderCountsZeroAndSiblingsStillCount) {
    const fs::path locked = make_dir(root / "locked");
    write_file(locked / "hidden.bin", 40'000);
    write_file(locked / "inner/hidden.bin", 40'000);
    SORVANE_MAKE_UNREADABLE_OR_SKIP(locked);
    EXPECT_EQ(disk::dir_size(root), counted);
    EXPECT_EQ(disk::dir_size(locked), 0u);
    EXPECT_EQ(disk::path_size(locked), 0u);
}

TEST_F(DirSizeTree, PathSizeByOwnType) {
    const struct {
        fs::path p;
        std::uint64_t want;
    } cases[] = {
        {root / "sub/c.bin", allocated_size(root / "sub/c.bin")},
        {root, counted},
        {root / "sub/link-to-dir", 0},
        {root / "link-to-file", 0},
        {root / "dangling", 0},
        {root / "pipe", 0},
        {tmp / "missing", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(disk::path_size(c.p), c.want) << c.p;
}

// A wide and deep tree exercises the parallel fan-out; dir_size is also called from pool tasks
// for every child at once, as the scan does.
TEST(DirSize, WideTreeMatchesReferenceAlsoWhenNested) {
    TempDir tmp;
    const fs::path root = make_dir(tmp / "root");
    for (int a = 0; a < 24; ++a) {
        for (int b = 0; b < 8; ++b) {
            const fs::path dir = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
            for (int f = 0; f < 3; ++f) {
                write_file(dir / ("f" + std::to_string(f)), 100 + 1'500 * f + 37 * a + b);
            }
        }
        write_file(root / ("a" + std::to_string(a)) / "top.bin", 5'000);
    }
    const std::uint64_t want = sorvane_test::tree_allocated_size(root);
    ASSERT_GT(want, 0u);
    EXPECT_EQ(disk::dir_size(root), want);

    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(root)) children.push_back(e.path());
    std::vector<std::uint64_t> sizes(children.size());
    tbb::parallel_for(std::size_t{0}, children.size(),
                      [&](std::size_t i) { sizes[i] = disk::dir_size(children[i]); });
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(sizes[i], sorvane_test::tree_allocated_size(children[i])) << children[i];
        sum += sizes[i];
    }
    EXPECT_EQ(sum, want);
}

// A branch at every level of a deep tree: while the walk goes down one side, every level above
// keeps its other subfolder waiting, more than the handles a walk may hold. Those past the
// budget are opened by their path from the nearest level that still holds its handle.
TEST(DirSize, BranchAtEveryLevelOfADeepTree) {
    TempDir tmp;
    const fs::path root = make_dir(tmp / "root");
    fs::path level = root;
    for (int i = 0; i < 300; ++i) {
        // The walk goes on in the subfolder listed last; the other one waits for its turn.
        make_dir(level / "a");
        make_dir(level / "b");
        std::string last;
        for (const auto& e : fs::directory_iterator(level)) last = e.path().filename();
        write_file(level / (last == "a" ? "b" : "a") / "f.bin", 100 + i);
        level /= last;
    }
    write_file(level / "bottom.bin", 5000);
    const std::uint64_t want = sorvane_test::tree_allocated_size(root);
    EXPECT_EQ(disk::dir_size(root), want);
    // On one thread nothing is taken off the waiting list before the walk reaches the bottom.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(disk::dir_size(root), want);
}

// Nested folders can make paths longer than the system accepts in one call (4096 bytes here,
// 1024 on macOS); the walk still counts what lies below.
TEST(DirSize, PathsLongerThanTheSystemLimitAreCounted) {
    TempDir tmp;
    const fs::path root = make_dir(tmp / "deep");
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::uint64_t want = 0;
    const auto write_here = [&](int dir) {
        const int f = ::openat(dir, "f.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        const std::string data(20'000, 'x');
        ASSERT_EQ(::write(f, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::fsync(f), 0);
        struct stat st {};
        ASSERT_EQ(::fstat(f, &st), 0);
        want += 512u * static_cast<std::uint64_t>(st.st_blocks);
        ::close(f);
    };
    const std::string name(120, 'n');
    std::size_t length = root.native().size();
    for (int level = 0; level < 45; ++level) {
        if (level % 10 == 9) write_here(fd);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        length += 1 + name.size();
    }
    write_here(fd);
    ::close(fd);
    ASSERT_GT(length, 4096u + 512u);
    EXPECT_EQ(disk::dir_size(root), want);
}

}  // namespace

/*
 * Exercises atomic_file's replace and read against real files in a temporary folder. Replace is
 * checked for writing the whole new content, for clearing a leftover file or link at the temporary
 * name beside the target, and for failing without disturbing the target. Read is checked for which
 * file types and link modes it accepts, for the error code of each refusal, and for returning what
 * a file actually holds whatever size it reports. Failures are compared by their errno-style code.
 */
#include "sorvane_core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace atomic_file = sorvane_core::atomic_file;
using atomic_file::FinalLink;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::TempDir;
using sorvane_test::write_text;

// Byte cap for most reads here: a file of exactly this size must be read, and one byte more must
// fail with EFBIG.
constexpr std::size_t kLimit = 1024;

// Returns the content, or a marker carrying the error code, so an EXPECT_EQ against the expected
// text shows the code when a read fails instead of touching a missing value.
std::string read_ok(const fs::path& p) {
    auto r = atomic_file::read(p, kLimit, FinalLink::follow);
    return r ? *r : "<error " + std::to_string(r.error().code) + ">";
}

TEST(AtomicFile, ReplaceWritesTheWholeContentAndLeavesNoTemporaryFile) {
    TempDir tmp;
    // The old content is longer than the new one, so an overwrite in place that kept trailing
    // bytes would fail the equality check.
    write_text(tmp / "state.json", "old content that is longer than the new one");
    // A stale file at the name replace writes through (the target name plus ".tmp"); the last
    // check shows it is gone afterwards.
    write_text(tmp / "state.json.tmp", "leftover of an interrupted replace");
    ASSERT_TRUE(atomic_file::replace(tmp.path(), "state.json", "new"));
    EXPECT_EQ(read_ok(tmp / "state.json"), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "state.json.tmp")));
}

TEST(AtomicFile, ALinkAtTheTemporaryNameIsRemovedNotFollowed) {
    TempDir tmp;
    write_text(tmp / "state.json", "old");
    const fs::path elsewhere = write_text(tmp / "elsewhere", "untouched");
    // The temporary name is a link to another file, so writing through it would change that file
    // instead.
    make_symlink(elsewhere, tmp / "state.json.tmp");
    ASSERT_TRUE(atomic_file::replace(tmp.path(), "state.json", "new"));
    EXPECT_EQ(read_ok(tmp / "state.json"), "new");
    EXPECT_EQ(read_ok(elsewhere), "untouched");
    // The target must be a regular file after the rename, not the link renamed into place.
    EXPECT_FALSE(fs::is_symlink(tmp / "state.json"));
}

TEST(AtomicFile, FailedRenameKeepsTheTargetAndLeavesNoTemporaryFile) {
    TempDir tmp;
    write_text(tmp / "state.json" / "inside", "x");  // a folder with content cannot be replaced
    auto r = atomic_file::replace(tmp.path(), "state.json", "new");
    ASSERT_FALSE(r);
    // Only a nonzero code is required here, not a particular one.
    EXPECT_NE(r.error().code, 0);
    EXPECT_EQ(read_ok(tmp / "state.json" / "inside"), "x");
    EXPECT_FALSE(fs::exists(tmp / "state.json.tmp"));  // nothing left behind
}

TEST(AtomicFile, ReplaceInAMissingFolderFails) {
    TempDir tmp;
    auto r = atomic_file::replace(tmp / "absent", "state.json", "new");
    ASSERT_FALSE(r);
    // The folder itself is missing, so the failure carries ENOENT.
    EXPECT_EQ(r.error().code, ENOENT);
}

// Only regular files within the limit are read; nothing waits on a FIFO or reads a device.
TEST(AtomicFile, ReadTakesOnlyRegularFilesWithinTheLimit) {
    TempDir tmp;
    write_text(tmp / "a", "shorter path");
    write_text(tmp / "full", std::string(kLimit, 'x'));
    write_text(tmp / "over", std::string(kLimit + 1, 'x'));
    make_dir(tmp / "dir");
    // A FIFO has no writer here, so any read that opened and waited on it would hang the test;
    // read is expected to refuse it with EINVAL.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
    make_symlink(tmp / "a", tmp / "link");
    make_symlink("/dev/zero", tmp / "zero");
    // Appends an embedded NUL and an extra byte; the part before the NUL names the real file "a",
    // so read must refuse the whole path with EINVAL rather than read that prefix.
    std::string with_nul = (tmp / "a").native();
    with_nul += std::string("\0b", 2);

    struct Case {
        fs::path path;
        FinalLink link;
        int error;  // 0: read
    };
    // With refuse a link gives ELOOP while follow reads its target; the folder, the FIFO and the
    // link to a device give EINVAL, and the file one byte over the limit gives EFBIG.
    const Case cases[] = {
        {tmp / "a", FinalLink::refuse, 0},         {tmp / "full", FinalLink::refuse, 0},
        {tmp / "link", FinalLink::follow, 0},      {tmp / "missing", FinalLink::follow, ENOENT},
        {tmp / "dir", FinalLink::follow, EINVAL},  {tmp / "fifo", FinalLink::follow, EINVAL},
        {tmp / "zero", FinalLink::follow, EINVAL}, {tmp / "over", FinalLink::follow, EFBIG},
        {tmp / "link", FinalLink::refuse, ELOOP},  {fs::path(with_nul), FinalLink::follow, EINVAL},
    };
    for (const Case& c : cases) {
        auto r = atomic_file::read(c.path, kLimit, c.link);
        if (c.error == 0) {
            EXPECT_TRUE(r) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error().code, c.error) << c.path;
        }
    }
    // The loop only checks success, so the plain file's bytes are checked once here.
    EXPECT_EQ(read_ok(tmp / "a"), "shorter path");
}

// What a file holds is read whole, whatever size it told before: files of the kernel's that tell
// none (they hold more than their size says) or tell a page (they hold less), and a large file
// read in one go, each against its bytes read another way.
TEST(AtomicFile, ReadTakesWhatTheFileHoldsWhateverItsSizeSaid) {
    TempDir tmp;
    std::string large;
    // Builds a little over 3 MiB of comma-separated counters, so one read must span many chunks.
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) large += std::to_string(i) + ",";
    write_text(tmp / "large", large);
    struct Case {
        fs::path path;
        std::size_t limit;
    };
    // The first limit is exactly the large file's size, so the boundary is inclusive; SIZE_MAX
    // checks an unbounded limit.
    const Case cases[] = {
        {tmp / "large", large.size()},
        {tmp / "large", SIZE_MAX},
        {"/proc/self/cmdline", kLimit},
        {"/proc/self/cmdline", SIZE_MAX},
        {"/sys/devices/system/cpu/online", 4 * kLimit},
    };
    for (const Case& c : cases) {
        struct stat st {};
        // The reported size is taken only to print it in the failure message.
        ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
        std::ifstream in(c.path, std::ios::binary);
        // Reference bytes read through the standard stream, independently of atomic_file.
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // Guards against comparing two empty results, which would pass trivially.
        ASSERT_FALSE(bytes.empty()) << c.path;
        auto r = atomic_file::read(c.path, c.limit, FinalLink::follow);
        ASSERT_TRUE(r) << c.path << ": " << r.error().code;
        EXPECT_EQ(*r, bytes) << c.path << " (its size said " << st.st_size << ")";
    }
    // A file that holds more than its size said is held to the limit all the same.
    auto over = atomic_file::read("/proc/self/cmdline", 3, FinalLink::follow);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EFBIG);
    // One byte under the real size fails, so the limit caps the content length exactly.
    EXPECT_EQ(atomic_file::read(tmp / "large", large.size() - 1, FinalLink::follow).error().code,
              EFBIG);
}

}  // namespace

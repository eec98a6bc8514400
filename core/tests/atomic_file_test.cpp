#include "sorvane_core/atomic_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace atomic_file = sorvane_core::atomic_file;
using atomic_file::TempLink;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::TempDir;
using sorvane_test::write_text;

TEST(AtomicFile, ReplaceWritesTheWholeContentAndLeavesNoTemporaryFile) {
    TempDir tmp;
    write_text(tmp / "state.json", "old content that is longer than the new one");
    write_text(tmp / "state.json.tmp", "leftover of an interrupted replace");
    ASSERT_TRUE(atomic_file::replace(tmp.path(), "state.json", "new", TempLink::refuse));
    EXPECT_EQ(atomic_file::read(tmp / "state.json"), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "state.json.tmp")));
}

TEST(AtomicFile, LinkAtTheTemporaryName) {
    for (TempLink mode : {TempLink::follow, TempLink::refuse}) {
        TempDir tmp;
        write_text(tmp / "state.json", "old");
        const fs::path elsewhere = write_text(tmp / "elsewhere", "untouched");
        make_symlink(elsewhere, tmp / "state.json.tmp");
        auto r = atomic_file::replace(tmp.path(), "state.json", "new", mode);
        if (mode == TempLink::refuse) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ELOOP);
            EXPECT_EQ(atomic_file::read(tmp / "state.json"), "old");
            EXPECT_EQ(atomic_file::read(elsewhere), "untouched");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(atomic_file::read(tmp / "state.json"), "new");
        }
    }
}

TEST(AtomicFile, FailedRenameKeepsTheTargetAndTheTemporaryFile) {
    TempDir tmp;
    write_text(tmp / "state.json" / "inside", "x");  // a folder with content cannot be replaced
    auto r = atomic_file::replace(tmp.path(), "state.json", "new", TempLink::refuse);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().code, 0);
    EXPECT_EQ(atomic_file::read(tmp / "state.json" / "inside"), "x");
    EXPECT_EQ(atomic_file::read(tmp / "state.json.tmp"), "new");
}

TEST(AtomicFile, ReplaceInAMissingFolderFails) {
    TempDir tmp;
    auto r = atomic_file::replace(tmp / "absent", "state.json", "new", TempLink::follow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
}

TEST(AtomicFile, ReadGivesNothingForAMissingFileAFolderOrAPathWithANul) {
    TempDir tmp;
    write_text(tmp / "a", "shorter path");
    make_dir(tmp / "dir");
    std::string with_nul = (tmp / "a").native();
    with_nul += std::string("\0b", 2);
    EXPECT_EQ(atomic_file::read(tmp / "missing"), std::nullopt);
    EXPECT_EQ(atomic_file::read(tmp / "dir"), std::nullopt);
    EXPECT_EQ(atomic_file::read(fs::path(with_nul)), std::nullopt);
    EXPECT_EQ(atomic_file::read(tmp / "a"), "shorter path");
}

}  // namespace

/*
 * Tests the directory walker on trees built in a temporary folder: depth ranges,
 * parent-before-child order, entry names, skipping, links, error entries, lstat and the cap on
 * open folder handles. The fixture's collect drives the Walker's next loop and records each
 * entry's path relative to a base, its depth and kind. Error entries are recorded with a "!"
 * prefix, and skip_current_dir is called on entries whose last name is in a given set. Each test
 * builds a tree, then compares the collected set or order against what it expects.
 */
#include "sorvane_core/walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace fs = std::filesystem;
using sorvane_core::walk::Kind;
using sorvane_core::walk::Options;
using sorvane_core::walk::Walker;

namespace {

class WalkTest : public ::testing::Test {
  protected:
    // The tests rely on this creating missing parent folders, since "a/b/c/deep.txt" alone makes
    // a, a/b and a/b/c appear as folders.
    void file(const fs::path& rel) { sorvane_test::write_text(root_ / rel, "x"); }
    void dir(const fs::path& rel) { sorvane_test::make_dir(root_ / rel); }

    // One yielded entry: generic-form path relative to the base, depth below the start, and kind;
    // error entries always get Kind::other.
    struct Seen {
        std::string rel;
        std::size_t depth;
        Kind kind;
    };

    // Walks `start` and returns every yielded entry relative to `base` (errors as "!path").
    static std::vector<Seen> collect(const fs::path& start, const fs::path& base, Options o,
                                     const std::set<std::string>& skip = {}) {
        std::vector<Seen> out;
        Walker w(start, o);
        while (w.next()) {
            // The relative path is computed before the error check so errors keep a path too; a
            // missing "nope" becomes "!nope".
            std::string rel = w.path().lexically_relative(base).generic_string();
            if (w.is_error()) {
                out.push_back({"!" + rel, w.depth(), Kind::other});
                continue;
            }
            out.push_back({rel, w.depth(), w.kind()});
            // Matching is by last name only, so any entry so named is affected at any depth, files
            // included.
            if (skip.count(std::string(w.name()))) w.skip_current_dir();
        }
        return out;
    }
    static std::set<std::string> names(const std::vector<Seen>& v) {
        std::set<std::string> s;
        for (const auto& e : v) s.insert(e.rel);
        return s;
    }

    sorvane_test::TempDir tmp_;
    // Members initialise in declaration order, so tmp_ must be declared first for its path to
    // exist here.
    fs::path root_ = tmp_.path();
};

TEST_F(WalkTest, DepthLimitsAndTypes) {
    file("a/b/c/deep.txt");
    file("top.txt");
    dir("empty");

    struct Case {
        std::size_t min, max;
        std::set<std::string> want;
    };
    // Each case is {min depth, max depth, names expected}; with {2, 3}, a/b (depth 2) and a/b/c
    // (depth 3) pass, top.txt (1) and deep.txt (4) do not; the deepest entry is 4, so {5, 100}
    // yields nothing.
    const std::vector<Case> cases = {
        {0, 0, {"."}},
        {0, 1, {".", "a", "top.txt", "empty"}},
        {1, 2, {"a", "top.txt", "empty", "a/b"}},
        {2, 3, {"a/b", "a/b/c"}},
        {3, 100, {"a/b/c", "a/b/c/deep.txt"}},
        {5, 100, {}},
    };
    for (const auto& c : cases) {
        auto seen = collect(root_, root_, Options{c.min, c.max});
        EXPECT_EQ(names(seen), c.want) << "min " << c.min << " max " << c.max;
        for (const auto& e : seen) {
            // The start "." is depth 0; otherwise depth is one more than the slash count, so
            // "a/b/c" is 3.
            std::size_t d = e.rel == "." ? 0 : std::count(e.rel.begin(), e.rel.end(), '/') + 1;
            EXPECT_EQ(e.depth, d) << e.rel;
            // Only the .txt names are files in this tree; everything else, "empty" included, is a
            // folder.
            Kind k = (e.rel.ends_with(".txt")) ? Kind::file : Kind::dir;
            EXPECT_EQ(e.kind, k) << e.rel;
        }
    }
}

TEST_F(WalkTest, ParentsComeBeforeTheirEntriesAndNamesAreLastComponents) {
    file("x/y/z.bin");
    Walker w(root_);
    std::vector<std::string> order;
    while (w.next()) {
        ASSERT_FALSE(w.is_error());
        order.push_back(w.path().lexically_relative(root_).generic_string());
        // The start's name is checked separately below, since its path may end in separators.
        if (w.depth() > 0) {
            EXPECT_EQ(w.name(), w.path().filename().native());
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{".", "x", "x/y", "x/y/z.bin"}));

    // The starting path's name ignores trailing separators; the root folder has none.
    Walker r(root_.native() + "//");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.name(), root_.filename().native());
    Walker slash("/");
    ASSERT_TRUE(slash.next());
    EXPECT_EQ(slash.name(), "/");
}

TEST_F(WalkTest, SkipCurrentDirSkipsOnlyThatFolder) {
    file("keep/a.txt");
    file("drop/b.txt");
    file("drop/inner/c.txt");
    file("z.txt");
    // Skipping "drop" hides drop/b.txt and drop/inner; "z.txt" is a file, so skipping it still
    // yields it and nothing else changes.
    auto seen = names(collect(root_, root_, Options{}, {"drop", "z.txt"}));
    EXPECT_EQ(seen, (std::set<std::string>{".", "keep", "keep/a.txt", "drop", "z.txt"}));

    // Skipping the starting folder ends the walk.
    EXPECT_EQ(names(collect(root_, root_, Options{}, {root_.filename().native()})),
              (std::set<std::string>{"."}));
}

TEST_F(WalkTest, LinksInsideAreNotFollowedAndAStartingLinkIsWalked) {
    file("real/inside.txt");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    fs::create_symlink(root_ / "real/inside.txt", root_ / "filelink");

    auto seen = collect(root_, root_, Options{});
    std::map<std::string, Kind> kinds;
    for (const auto& e : seen) kinds[e.rel] = e.kind;
    // No entry under "link" proves the folder link inside the tree was not descended.
    EXPECT_EQ(kinds.count("link/inside.txt"), 0u);
    EXPECT_EQ(kinds.at("link"), Kind::symlink);
    EXPECT_EQ(kinds.at("filelink"), Kind::symlink);

    // A starting link to a folder: yielded as a link, the folder walked below the link's path.
    auto via_link = collect(root_ / "link", root_, Options{});
    ASSERT_EQ(via_link.size(), 2u);
    EXPECT_EQ(via_link[0].rel, "link");
    EXPECT_EQ(via_link[0].kind, Kind::symlink);
    EXPECT_EQ(via_link[1].rel, "link/inside.txt");
    // Depth counts from the starting link, so its folder's entry is at depth 1.
    EXPECT_EQ(via_link[1].depth, 1u);

    // A starting link to a file counts as a link, nothing below it.
    auto to_file = collect(root_ / "filelink", root_, Options{});
    ASSERT_EQ(to_file.size(), 1u);
    EXPECT_EQ(to_file[0].kind, Kind::symlink);
}

TEST_F(WalkTest, MissingStartGivesOneErrorAndStrangeEntriesAreOther) {
    auto seen = collect(root_ / "nope", root_, Options{});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rel, "!nope");

    // A named pipe is neither file, folder nor link, so it must come out as Kind::other.
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    // A name whose bytes are not valid UTF-8 must still be walked and read as a plain file.
    std::string bad = "bad\xff\xfe";
    std::ofstream(root_ / bad) << "x";
    auto all = collect(root_, root_, Options{});
    std::map<std::string, Kind> kinds;
    for (const auto& e : all) kinds[e.rel] = e.kind;
    EXPECT_EQ(kinds.at("pipe"), Kind::other);
    EXPECT_EQ(kinds.at(bad), Kind::file);
}

// The system would read such a start only up to the NUL and walk the folder named there.
TEST_F(WalkTest, StartHoldingANulByteIsOneErrorNotTheFolderBeforeIt) {
    file("inside.txt");
    std::string start = root_.native();
    // A NUL inside the start must give exactly one EINVAL error and end the walk.
    start.push_back('\0');
    start += "x";
    Walker w{fs::path(start), Options{}};
    ASSERT_TRUE(w.next());
    EXPECT_TRUE(w.is_error());
    EXPECT_EQ(w.error(), EINVAL);
    EXPECT_FALSE(w.next());
}

TEST_F(WalkTest, UnreadableFolderIsAnErrorAndTheWalkGoesOn) {
    file("locked/secret.txt");
    file("open/visible.txt");
    SORVANE_MAKE_UNREADABLE_OR_SKIP(root_ / "locked");
    auto seen = names(collect(root_, root_, Options{}));
    // "locked" is yielded as a folder, then "!locked" when reading it fails, and the walk goes on
    // into "open".
    EXPECT_EQ(seen, (std::set<std::string>{".", "locked", "!locked", "open", "open/visible.txt"}));
}

TEST_F(WalkTest, LstatReadsTheEntryItself) {
    // The 10000-byte size tells the file's own stat apart from a link's.
    std::ofstream(root_ / "f") << std::string(10000, 'x');
    fs::create_symlink(root_ / "f", root_ / "l");
    // Options{1, 1} yields only the direct children f and l, not the start.
    Walker w(root_, Options{1, 1});
    std::map<std::string, struct ::stat> st;
    while (w.next()) {
        struct ::stat s {};
        ASSERT_TRUE(w.lstat(s));
        st[std::string(w.name())] = s;
    }
    EXPECT_TRUE(S_ISREG(st.at("f").st_mode));
    EXPECT_EQ(st.at("f").st_size, 10000);
    EXPECT_TRUE(S_ISLNK(st.at("l").st_mode));
}

int open_fds() {
    int n = 0;
    // Counts open descriptors by probing 0 to 1023; fcntl returns -1 for a closed one.
    for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
    return n;
}

// A tree deeper than the open-folder limit, with siblings after every subfolder, so the walker
// must read the rest of old folders into memory and close them; every entry must still come
// exactly once, and the number of open handles stays at the limit.
TEST_F(WalkTest, DeepTreesKeepAtMostTenFoldersOpen) {
    fs::path p = root_;
    std::set<std::string> want = {"."};
    fs::path rel = ".";
    // 25 levels, each with six files, the folder d to descend and a sibling folder e, so every
    // parent still has entries left when the walker goes down; that is 1 + 25 × 8 = 201 entries
    // wanted.
    for (int level = 0; level < 25; ++level) {
        for (int i = 0; i < 6; ++i) {
            std::string n = "f" + std::to_string(i);
            std::ofstream(p / n) << "x";
            want.insert((rel / n).lexically_normal().generic_string());
        }
        fs::create_directory(p / "d");
        fs::create_directory(p / "e");
        want.insert((rel / "e").lexically_normal().generic_string());
        p /= "d";
        rel /= "d";
        want.insert(rel.lexically_normal().generic_string());
    }
    // Taken before the Walker exists, so peak counts only the walker's own handles.
    const int base = open_fds();
    int peak = 0;
    std::multiset<std::string> got;
    Walker w(root_);
    while (w.next()) {
        ASSERT_FALSE(w.is_error());
        got.insert(w.path().lexically_relative(root_).generic_string());
        peak = std::max(peak, open_fds() - base);
    }
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want);
    // With the set already equal, equal sizes prove no path came twice.
    EXPECT_EQ(got.size(), want.size());
    // The tree is deeper than kMaxOpen, so the peak must reach the limit exactly and never pass
    // it.
    EXPECT_EQ(peak, static_cast<int>(sorvane_core::walk::kMaxOpen));
    // Every handle is closed once next() has returned false.
    EXPECT_EQ(open_fds(), base);
}

}  // namespace

/*
 * Tests map::map_dir and map::map_canonical, which list a folder's direct entries as MapNode
 * values. Each node carries a name, path, allocated size, kind and risk class. The MapTest fixture
 * gives a temporary home, an Env for it and default Settings, and map_ok runs map_dir and records
 * any failure. Tests cover errno for folders that cannot be listed, largest-first order with a
 * limit and stable ties, skipped links, whole-tree folder sizes and special files. They also cover
 * undecodable names, classes from catalog locations and protected folders, and map_canonical's
 * refusal to list a folder swapped for a link.
 */
#include "sorvane_core/map.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/paths.hpp"

namespace {

using sorvane_core::Env;
using sorvane_core::MapNode;
using sorvane_core::RiskClass;
using sorvane_core::map::map_dir;
using sorvane_core::settings::Settings;
namespace fs = std::filesystem;
namespace st = sorvane_test;

// The entries' names in the order the system lists them (an independent readdir).
std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

std::vector<std::string> names_of(const std::vector<MapNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
}

// Returns the first node with that name, or null. The pointer points into nodes and stays valid
// only while that vector lives unchanged.
const MapNode* find(const std::vector<MapNode>& nodes, std::string_view name) {
    for (const auto& n : nodes)
        if (n.name == name) return &n;
    return nullptr;
}

class MapTest : public ::testing::Test {
  protected:
    st::TempDir tmp;
    Env env = Env::for_home(tmp.path());
    Settings settings;

    // The default limit of 1000 is above any count these tests create. On error the errno is
    // logged and an empty list is returned, so later size checks fail instead of dereferencing an
    // empty result.
    std::vector<MapNode> map_ok(const fs::path& folder, std::size_t limit = 1000) {
        auto r = map_dir(env, settings, folder, limit);
        EXPECT_TRUE(r.has_value()) << "errno " << (r ? 0 : r.error().code);
        return r ? *r : std::vector<MapNode>{};
    }
};

// A limit of 0 gives an empty list even for a folder with entries, and a limit of 1 keeps one
// entry.
TEST_F(MapTest, EmptyFolderAndLimitZeroGiveEmptyLists) {
    const fs::path empty = st::make_dir(tmp / "empty");
    EXPECT_TRUE(map_ok(empty).empty());

    const fs::path full = st::make_dir(tmp / "full");
    st::write_file(full / "a", 4096);
    st::make_dir(full / "sub");
    EXPECT_TRUE(map_ok(full, 0).empty());
    EXPECT_EQ(map_ok(full, 1).size(), 1u);
}

// The folder argument follows links. A link to a file fails like the file, with ENOTDIR, and a
// dangling link fails like a missing path, with ENOENT. A path that goes through a file also gives
// ENOTDIR.
TEST_F(MapTest, FolderThatCannotBeListedGivesItsErrno) {
    st::write_file(tmp / "file", 100);
    st::make_symlink(tmp / "file", tmp / "link-to-file");
    st::make_symlink(tmp / "nowhere", tmp / "dangling");
    struct Case {
        const char* rel;
        int err;
    };
    for (const Case& c :
         {Case{"missing", ENOENT}, Case{"file", ENOTDIR}, Case{"link-to-file", ENOTDIR},
          Case{"dangling", ENOENT}, Case{"file/below", ENOTDIR}}) {
        auto r = map_dir(env, settings, tmp / c.rel, 40);
        ASSERT_FALSE(r.has_value()) << c.rel;
        EXPECT_EQ(r.error().code, c.err) << c.rel;
    }
    // A limit of 0 does not hide the error.
    auto r0 = map_dir(env, settings, tmp / "missing", 0);
    ASSERT_FALSE(r0.has_value());
    EXPECT_EQ(r0.error().code, ENOENT);
}

TEST_F(MapTest, UnreadableFolderGivesPermissionError) {
    const fs::path locked = st::make_dir(tmp / "locked");
    st::write_file(locked / "a", 100);
    // The macro skips the test when the process can still read a folder with no read permission.
    SORVANE_MAKE_UNREADABLE_OR_SKIP(locked);
    auto r = map_dir(env, settings, locked, 40);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EACCES);
}

// Passed to the system as a C string, the path would stop at the NUL and name tmp/a. map_dir
// answers EINVAL instead.
TEST_F(MapTest, PathWithNulByteIsRefused) {
    st::make_dir(tmp / "a");
    const std::string raw = (tmp / "a").native() + std::string(1, '\0') + "b";
    auto r = map_dir(env, settings, fs::path(raw), 40);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EINVAL);
}

// Sizes are 20000 for file.bin, 30000 plus 50000 across sub's tree, and 0 for empty-sub. So the
// largest-first order is sub, then file.bin, then empty-sub.
TEST_F(MapTest, NodesCarryNamePathSizeAndKind) {
    const fs::path dir = st::make_dir(tmp / "dir");
    st::write_file(dir / "file.bin", 20000);
    const fs::path sub = st::make_dir(dir / "sub");
    st::write_file(sub / "x", 30000);
    st::write_file(sub / "deep/y", 50000);
    st::make_dir(dir / "empty-sub");

    const auto nodes = map_ok(dir);
    ASSERT_EQ(nodes.size(), 3u);

    const MapNode* f = find(nodes, "file.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->path, dir / "file.bin");
    EXPECT_FALSE(f->is_dir);
    EXPECT_EQ(f->size_bytes, st::allocated_size(dir / "file.bin"));

    // A folder counts its whole tree (not the folder entry's own blocks).
    const MapNode* s = find(nodes, "sub");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->is_dir);
    EXPECT_EQ(s->path, sub);
    EXPECT_EQ(s->size_bytes, st::allocated_size(sub / "x") + st::allocated_size(sub / "deep/y"));
    EXPECT_GT(s->size_bytes, f->size_bytes);

    const MapNode* e = find(nodes, "empty-sub");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->is_dir);
    EXPECT_EQ(e->size_bytes, 0u);

    // Largest first.
    EXPECT_EQ(nodes.front().name, "sub");
    EXPECT_EQ(nodes.back().name, "empty-sub");
}

// 17 shares no factor with 50, so k runs through every value 0..49 once. Each file has k+1 blocks
// of 4096 bytes. The assertions confirm that the allocated sizes are distinct too. Limits below,
// equal to and above 50 are all tried.
TEST_F(MapTest, LimitKeepsTheLargestInOrder) {
    const fs::path dir = st::make_dir(tmp / "many");
    // 50 files of distinct sizes, created in an order unrelated to their size.
    for (int i = 0; i < 50; ++i) {
        const int k = (i * 17) % 50;  // a permutation of 0..49
        st::write_file(dir / ("f" + std::to_string(k)), static_cast<std::size_t>(k + 1) * 4096);
    }
    std::vector<std::uint64_t> sizes;
    for (const auto& e : fs::directory_iterator(dir)) sizes.push_back(st::allocated_size(e.path()));
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    ASSERT_EQ(sizes.size(), 50u);
    ASSERT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end()) << "sizes not distinct";

    for (std::size_t limit : {std::size_t{40}, std::size_t{1}, std::size_t{49}, std::size_t{50},
                              std::size_t{51}, std::size_t{1000}}) {
        const auto nodes = map_ok(dir, limit);
        const std::size_t want = std::min<std::size_t>(limit, 50);
        ASSERT_EQ(nodes.size(), want) << "limit " << limit;
        for (std::size_t i = 0; i < want; ++i)
            EXPECT_EQ(nodes[i].size_bytes, sizes[i]) << "limit " << limit << " index " << i;
    }
    // The 40 kept are exactly f49..f10 (the ten smallest, f0..f9, are dropped).
    const auto forty = map_ok(dir, 40);
    // File f<k> is the (k+1)-th smallest, so the 40 largest are exactly k from 10 to 49.
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(find(forty, "f" + std::to_string(k)) != nullptr, k >= 10) << k;
}

TEST_F(MapTest, EqualSizesKeepListingOrder) {
    const fs::path dir = st::make_dir(tmp / "ties");
    // Enough ties that an unstable sort would reorder them.
    for (int i = 0; i < 40; ++i) st::write_file(dir / ("t" + std::to_string(i)), 8192);
    for (int i = 0; i < 20; ++i) st::write_text(dir / ("e" + std::to_string(i)), "");
    st::write_file(dir / "big", 65536);

    // The expected order is the system's listing order, stable-sorted by size, largest first. The
    // 40 equal files and the 20 empty ones must keep their listed order.
    std::vector<std::string> want = listing_order(dir);
    std::stable_sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) {
        return st::allocated_size(dir / a) > st::allocated_size(dir / b);
    });
    // Repeated maps give the same order, whatever the pool's scheduling.
    for (int round = 0; round < 5; ++round) EXPECT_EQ(names_of(map_ok(dir)), want);
}

// Links to a folder, to a file and to nowhere are all left out. The megabyte behind the links
// counts nowhere.
TEST_F(MapTest, LinksInsideAreNeverListed) {
    const fs::path big = st::make_dir(tmp / "big");
    st::write_file(big / "huge", 1 << 20);
    const fs::path dir = st::make_dir(tmp / "dir");
    st::write_file(dir / "small", 4096);
    st::make_symlink(big, dir / "to-folder");
    st::make_symlink(big / "huge", dir / "to-file");
    st::make_symlink(tmp / "nowhere", dir / "dangling");

    EXPECT_EQ(names_of(map_ok(dir)), std::vector<std::string>{"small"});
}

// Given a link, the target's entries are listed, but each node's path is built under the link
// path. The 40000-byte file comes before the 20000-byte sub.
TEST_F(MapTest, FolderGivenAsLinkMapsTargetUnderLinkPath) {
    const fs::path real = st::make_dir(tmp / "real");
    st::write_file(real / "a", 40000);
    st::write_file(real / "sub/b", 20000);
    const fs::path link = st::make_symlink(real, tmp / "link");

    const auto nodes = map_ok(link);
    ASSERT_EQ(names_of(nodes), (std::vector<std::string>{"a", "sub"}));
    EXPECT_EQ(nodes[0].path, link / "a");
    EXPECT_EQ(nodes[1].path, link / "sub");
    EXPECT_TRUE(nodes[1].is_dir);
    EXPECT_EQ(nodes[1].size_bytes, st::allocated_size(real / "sub/b"));

    // The folder is used as written: not made canonical.
    const fs::path dotted = tmp / "real/sub/..";
    const auto again = map_ok(dotted);
    ASSERT_EQ(again.size(), 2u);
    // The node path keeps the ".." exactly as the folder was given.
    EXPECT_EQ(again[0].path, dotted / "a");
}

TEST_F(MapTest, PipeAndSocketCountZeroAndAreNotFolders) {
    const fs::path dir = st::make_dir(tmp / "special");
    // mkfifo creates a named pipe entry in the folder.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0) << std::strerror(errno);

    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / "sock").native();
    // sun_path must hold the path and its terminating NUL, which the memcpy copies along.
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::close(s);
    ASSERT_EQ(bound, 0) << std::strerror(errno);

    st::write_file(dir / "file", 4096);
    const auto nodes = map_ok(dir);
    // The file is first because the pipe and the socket both count zero bytes.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name, "file");
    for (const char* n : {"pipe", "sock"}) {
        const MapNode* p = find(nodes, n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(p->size_bytes, 0u) << n;
        EXPECT_FALSE(p->is_dir) << n;
    }
}

TEST_F(MapTest, SparseFileShowsAllocatedSize) {
    const fs::path dir = st::make_dir(tmp / "sparse");
    // The length is 256 MiB, while the allocation is expected below a sixteenth of that.
    const std::uint64_t length = 256ull << 20;
    st::make_sparse(dir / "disk.img", length);
    const auto nodes = map_ok(dir);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].size_bytes, st::allocated_size(dir / "disk.img"));
    EXPECT_LT(nodes[0].size_bytes, length / 16);
}

TEST_F(MapTest, UndecodableNameIsShownWithReplacementAndPathKeepsBytes) {
    const fs::path dir = st::make_dir(tmp / "names");
    const std::string raw = std::string("caf\xE9") + "-\xF0\x9F" + ".txt";
    st::write_file(dir / raw, 4096);
    const auto nodes = map_ok(dir);
    ASSERT_EQ(nodes.size(), 1u);
    // The shown name replaces the undecodable bytes, while the path keeps the original bytes, so
    // it still opens the file.
    EXPECT_EQ(nodes[0].name, "caf\xEF\xBF\xBD-\xEF\xBF\xBD.txt");
    EXPECT_EQ(nodes[0].path.native(), (dir / raw).native());
}

TEST_F(MapTest, ClassesComeFromCatalogLocationsAndProtectedFolders) {
    const fs::path home = tmp.path();
    st::write_file(home / "Library/Caches/com.app/blob", 4096);
    st::write_file(home / "Library/Caches/clip.mov", 4096);
    st::write_file(home / "Downloads/setup.dmg", 4096);
    st::write_file(home / "Downloads/film.MOV", 4096);
    st::write_file(home / "Downloads/Work/a.zip", 4096);
    st::write_file(home / "Downloads/Work2/b.zip", 4096);
    st::write_file(home / ".Trash/old.txt", 4096);
    st::write_file(home / "Movies/edit.txt", 4096);
    settings.protected_dirs = {home / "Downloads/Work"};

    // Results are sorted by name, so the comparison does not depend on the size order of the map.
    auto class_of = [&](const fs::path& folder) {
        std::vector<std::pair<std::string, RiskClass>> out;
        for (const auto& n : map_ok(folder)) out.emplace_back(n.name, n.cls);
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::pair<std::string, RiskClass>>;
    // At the home level, .Trash and Downloads are recoverable, while Library and Movies are
    // irreplaceable.
    EXPECT_EQ(class_of(home), (V{{".Trash", RiskClass::recoverable},
                                 {"Downloads", RiskClass::recoverable},
                                 {"Library", RiskClass::irreplaceable},
                                 {"Movies", RiskClass::irreplaceable}}));
    // Everything under Caches is regenerable, even a .mov file.
    EXPECT_EQ(class_of(home / "Library/Caches"),
              (V{{"clip.mov", RiskClass::regenerable}, {"com.app", RiskClass::regenerable}}));
    // Work is protected, so it is irreplaceable. Work2 shares its leading text but is not inside
    // it, so it stays recoverable. film.MOV is irreplaceable despite its upper-case extension,
    // while setup.dmg stays recoverable.
    EXPECT_EQ(class_of(home / "Downloads"), (V{{"Work", RiskClass::irreplaceable},
                                               {"Work2", RiskClass::recoverable},
                                               {"film.MOV", RiskClass::irreplaceable},
                                               {"setup.dmg", RiskClass::recoverable}}));

    // A protected folder covering the whole home beats every catalog location.
    settings.protected_dirs = {home};
    EXPECT_EQ(class_of(home / "Library/Caches"),
              (V{{"clip.mov", RiskClass::irreplaceable}, {"com.app", RiskClass::irreplaceable}}));
}

// The map command maps canonical paths: the catalog's locations and the protected folders are
// compared in the same form, so a home (or a protected folder) reached through a link classes
// its entries as one reached directly.
TEST_F(MapTest, CanonicalMapClassesAsTheHomeAndProtectedFoldersReallyLie) {
    const fs::path real = tmp.path() / "real";
    st::write_file(real / ".Trash/old.txt", 4096);
    st::write_file(real / "Library/Caches/Keep/blob", 4096);
    st::write_file(real / "Library/Caches/Other/blob", 4096);
    st::make_symlink(real, tmp.path() / "link");
    // The Env's home is the link, while the folders mapped are canonical paths under real.
    const Env linked = Env::for_home(tmp.path() / "link");
    // One protected entry is given through the link. The list also holds a relative entry, and the
    // expected classes hold with it present.
    settings.protected_dirs = {tmp.path() / "link/Library/Caches/Keep", "relative/Keep"};

    auto class_of = [&](const fs::path& folder) {
        std::vector<std::pair<std::string, RiskClass>> out;
        // real_path is dereferenced without a check, because every folder passed here exists.
        const fs::path canonical = *sorvane_core::paths::real_path(folder);
        const auto nodes = sorvane_core::map::map_canonical(linked, settings, canonical, 40);
        EXPECT_TRUE(nodes.has_value()) << folder;
        for (const auto& n : nodes.value_or(std::vector<MapNode>{}))
            out.emplace_back(n.name, n.cls);
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::pair<std::string, RiskClass>>;
    // .Trash is recoverable as it would be under the home reached directly, which shows the
    // catalog locations are compared in canonical form.
    EXPECT_EQ(class_of(real),
              (V{{".Trash", RiskClass::recoverable}, {"Library", RiskClass::irreplaceable}}));
    EXPECT_EQ(class_of(real / "Library/Caches"),
              (V{{"Keep", RiskClass::irreplaceable}, {"Other", RiskClass::regenerable}}));
}

// The map command checks the canonical path of the folder, then maps it: the folder listed is
// the one checked. A component swapped for a link between the check and the listing (here
// swapped in by the test at that moment) makes the listing fail; it never lists where the link
// leads.
TEST_F(MapTest, CanonicalFolderSwappedForALinkAfterTheCheckIsNotListed) {
    const fs::path home = tmp.path() / "home";
    st::write_file(home / "Projetos/Cliente/a.bin", 4096);
    st::write_file(tmp.path() / "outside/Cliente/secret.bin", 4096);
    // This canonical path is fixed once, before any swap, and every later call reuses it.
    const fs::path checked = *sorvane_core::paths::real_path(home / "Projetos/Cliente");

    auto ok = sorvane_core::map::map_canonical(env, settings, checked, 40);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(names_of(*ok), std::vector<std::string>{"a.bin"});

    // The folder itself, then a folder above it, replaced by a link to the outside.
    struct Swap {
        fs::path real;
        fs::path link_target;
    };
    for (const Swap& sw : {Swap{home / "Projetos/Cliente", tmp.path() / "outside/Cliente"},
                           Swap{home / "Projetos", tmp.path() / "outside"}}) {
        // The real folder is moved aside so the link can take its name; the loop restores it
        // afterwards.
        fs::rename(sw.real, sw.real.native() + ".old");
        st::make_symlink(sw.link_target, sw.real);
        auto r = sorvane_core::map::map_canonical(env, settings, checked, 40);
        EXPECT_FALSE(r.has_value()) << sw.real << " listed " << (r ? r->size() : 0) << " entries";
        // The system refuses a link where a folder is wanted (not a folder, or a link loop).
        if (!r) {
            EXPECT_TRUE(r.error().code == ENOTDIR || r.error().code == ELOOP) << r.error().code;
        }
        // fs::remove deletes the link itself, not the folder it points to, before the original is
        // renamed back.
        fs::remove(sw.real);
        fs::rename(sw.real.native() + ".old", sw.real);
    }
    // A path that is not canonical is refused the same way, never resolved.
    EXPECT_FALSE(
        sorvane_core::map::map_canonical(env, settings, home / "Projetos/../Projetos", 40));
}

}  // namespace

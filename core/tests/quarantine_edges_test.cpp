// The quarantine where a real machine tests it: another file system mounted inside what is
// cleaned or purged, a full disk, a lock held by another copy, a file system without an
// exclusive rename, a quarantine folder that is a link or that this process may only read.
//
// The mount tests need the right to mount (root here); where the system refuses, they are
// skipped with the reason. Every mount is undone (lazily) before its folder goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_system.hpp"
#include "fixture.hpp"
#include "sorvane_core/cleanup.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/quarantine.hpp"
#include "sorvane_core/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
using sc::FoundItem;
using sc::RiskClass;
using sc::quarantine::Entry;
using sc::quarantine::QError;
using sc::quarantine::Store;
using sorvane_test::item_at;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::TempDir;
using sorvane_test::write_file;

const std::string kBusy =
    "operação recusada por segurança: outra cópia do Sorvane está usando a quarentena; tente de "
    "novo em instantes";

// A file system mounted at a folder for the length of a test, undone when it goes away.
class Mount {
  public:
    // A tmpfs of `size` (e.g. "1m"), or, with `bind_from`, that folder bound there.
    Mount(const fs::path& at, const std::string& size, const fs::path& bind_from = {}) : at_(at) {
        const int rc =
            bind_from.empty()
                ? ::mount("sorvane-test", at.c_str(), "tmpfs", 0, ("size=" + size).c_str())
                : ::mount(bind_from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
        if (rc != 0) why_ = std::strerror(errno);
    }
    ~Mount() {
        if (why_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }

  private:
    fs::path at_;
    std::string why_;
};

#define MOUNT_OR_SKIP(m)                                                   \
    do {                                                                   \
        if (!(m).ok()) GTEST_SKIP() << "cannot mount here: " << (m).why(); \
    } while (0)

// ---- mounts ------------------------------------------------------------------------------

TEST(QuarantineEdges, APurgeNeverEntersAnotherFileSystem) {
    struct Case {
        const char* what;
        bool bind;
    };
    for (const Case c : {Case{"tmpfs", false}, Case{"bind mount", true}}) {
        TempDir tmp;
        const fs::path home = make_dir(tmp / "home");
        const fs::path outside = make_dir(tmp / "outside");
        Store store = *Store::open(home / "Library/Application Support/Sorvane", home);
        auto e =
            store.add(item_at(write_file(home / "Library/Caches/App/a", 100).parent_path()), 30);
        ASSERT_TRUE(e) << e.error().text();
        const fs::path point = make_dir(e->stored_path / "disk");
        Mount m(point, "1m", c.bind ? outside : fs::path());
        MOUNT_OR_SKIP(m);
        const fs::path precious = write_file(point / "keep/precious", 100);

        auto r = store.purge_all();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().text(), "operação recusada por segurança: " + point.string() +
                                        " é outro volume montado dentro da quarentena; desmonte-o "
                                        "antes de apagar a entrada")
            << c.what;
        EXPECT_EQ(fs::file_size(precious), 100u) << c.what;
        EXPECT_EQ(store.list(), std::vector<Entry>{*e}) << c.what;
    }
}

TEST(QuarantineEdges, ACleanupRefusesAnItemHoldingAMountPoint) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    const fs::path folder = write_file(home / "Downloads/old/a", 100).parent_path();
    const fs::path point = make_dir(folder / "share");
    Mount m(point, "1m");
    MOUNT_OR_SKIP(m);
    write_file(point / "remote-file", 100);
    const sc::Env env = sc::Env::for_home(home);
    const FoundItem item = item_at(folder);
    for (const FoundItem& it : {item, item_at(point)}) {
        const auto plan = sc::cleanup::plan(env, sc::settings::Settings{}, {it}, {it});
        ASSERT_EQ(plan.blocked.size(), 1u) << it.path;
        EXPECT_EQ(plan.blocked[0].reason, "contém outro volume montado em " + point.string());
    }
}

// ---- a full disk ---------------------------------------------------------------------------

// Fills the file system of `dir` until it takes no more.
void fill(const fs::path& dir) {
    std::ofstream out(dir / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
}

std::uint64_t free_bytes(const fs::path& p) {
    struct statvfs v {};
    ::statvfs(p.c_str(), &v);
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

TEST(QuarantineEdges, OnAFullDiskEveryPurgeFreesItsSpaceAndARestoreSucceeds) {
    TempDir tmp;
    const fs::path disk = make_dir(tmp / "disk");
    Mount m(disk, "2m");
    MOUNT_OR_SKIP(m);
    const fs::path home = make_dir(disk / "home");
    Store store = *Store::open(home / "Library/Application Support/Sorvane", home);
    std::vector<Entry> entries;
    for (const char* name : {"A", "B", "C", "D"}) {
        auto e = store.add(item_at(write_file(home / "Library/Caches" / name, 200 * 1024),
                                   RiskClass::regenerable, 7),
                           30);
        ASSERT_TRUE(e) << e.error().text();
        entries.push_back(*e);
    }
    fill(disk);
    ASSERT_LT(free_bytes(disk), 64u * 1024);

    EXPECT_EQ(store.purge_expired(0), 0u);  // nothing expired: still an answer, not an error
    const std::uint64_t before = free_bytes(disk);
    EXPECT_EQ(store.purge_ids({entries[0].id}), 7u);
    EXPECT_GE(free_bytes(disk), before + 200 * 1024);
    fill(disk);
    EXPECT_EQ(
        Store::open(home / "Library/Application Support/Sorvane", home)->purge_ids({entries[1].id}),
        7u);
    fill(disk);
    auto r = store.restore(entries[2].id);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(fs::file_size(entries[2].original_path), 200u * 1024);
    EXPECT_EQ(store.list(), std::vector<Entry>{entries[3]});
    EXPECT_FALSE(fs::exists(store.root / "index.json.tmp"));
    EXPECT_EQ(Store::open(home / "Library/Application Support/Sorvane", home)->list(),
              std::vector<Entry>{entries[3]});
}

// ---- a held lock ---------------------------------------------------------------------------

// The lock file `name` in `dir`, held through a handle of its own (as another copy holds it).
struct HeldLock {
    int fd;
    HeldLock(const fs::path& dir, const char* name)
        : fd(::open((dir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        ::flock(fd, LOCK_EX);
    }
    ~HeldLock() { ::close(fd); }
};

TEST(QuarantineEdges, AHeldLockIsRefusedInWordsWhenTheWaitRunsOut) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    const fs::path data = home / "Library/Application Support/Sorvane";
    Store store = *Store::open(data, home);
    auto e = store.add(item_at(write_file(home / "Library/Caches/A", 10)), 30);
    ASSERT_TRUE(e);
    sc::detail::set_lock_wait_limit(std::chrono::milliseconds(200));
    {
        HeldLock held(store.root, "index.lock");
        const auto start = std::chrono::steady_clock::now();
        auto opened = Store::open(data, home);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), kBusy);
        auto purged = store.purge_all();
        ASSERT_FALSE(purged);
        EXPECT_EQ(purged.error().text(), kBusy);
        EXPECT_EQ(store.restore(e->id).error().text(), kBusy);
        // The wait ends near its limit, never anywhere near the default.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_EQ(store.list(), std::vector<Entry>{*e});  // reading takes no lock

        HeldLock settings(data, "settings.lock");
        auto saved = sc::settings::Settings{}.save(data);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(),
                  "outra cópia do Sorvane está salvando os ajustes; tente de novo em instantes");
    }
    EXPECT_TRUE(store.restore(e->id));
    EXPECT_TRUE(sc::settings::Settings{}.save(data));
    sc::detail::set_lock_wait_limit(std::chrono::seconds(10));
}

// ---- no exclusive rename -------------------------------------------------------------------

TEST(QuarantineEdges, WithoutAnExclusiveRenameCleanupAndRestoreWorkAndNeverReplace) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    Store store = *Store::open(home / "Library/Application Support/Sorvane", home);
    sc::detail::force_rename_fallback(true);
    const fs::path file = write_file(home / "Library/Caches/file.bin", 100);
    const fs::path folder = write_file(home / "Library/Caches/App/a", 200).parent_path();
    const sc::Env env = sc::Env::for_home(home);
    const std::vector<FoundItem> items = {item_at(file), item_at(folder)};
    const auto plan = sc::cleanup::plan(env, sc::settings::Settings{}, items, items);
    const auto result = sc::cleanup::execute(plan, store, 30);
    ASSERT_EQ(result.moved.size(), 2u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));

    // Something new at each former place is never replaced.
    write_file(file, 7);
    write_file(folder / "new", 7);
    for (const Entry& e : result.moved) {
        auto r = store.restore(e.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), QError{QError::AlreadyExists{e.original_path}});
    }
    EXPECT_EQ(fs::file_size(file), 7u);
    EXPECT_EQ(fs::file_size(folder / "new"), 7u);
    EXPECT_EQ(store.list(), result.moved);

    fs::remove(file);
    fs::remove_all(folder);
    for (const Entry& e : result.moved) {
        auto r = store.restore(e.id);
        ASSERT_TRUE(r) << r.error().text();
    }
    EXPECT_EQ(fs::file_size(file), 100u);
    EXPECT_EQ(fs::file_size(folder / "a"), 200u);
    EXPECT_TRUE(store.list().empty());
    sc::detail::force_rename_fallback(false);
}

// Where hard links are refused too, what another program puts at the former place while a
// restore moves the item back is never replaced: the restore refuses in words, the entry stays
// listed and its item stays whole in the quarantine. The seam's hook runs right before the move.
TEST(QuarantineEdges, WithoutAnExclusiveRenameOrHardLinksWhatAppearsAtTheFormerPlaceStays) {
    struct Case {
        const char* what;
        bool folder;  // the item is a folder (else a file)
        // How the other program makes its file: written in place (created, or opened and
        // truncated), or after taking away what lay there.
        bool take_away_first;
        bool before_the_restore;  // the file is there before the restore starts
    };
    const std::vector<Case> cases = {
        {"file item, file written in place", false, false, false},
        {"file item, file put there anew", false, true, false},
        {"folder item, file put there anew", true, true, false},
        {"folder item, file there before", true, false, true},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path home = make_dir(tmp / "home");
        Store store = *Store::open(home / "Library/Application Support/Sorvane", home);
        const fs::path place = home / "Library/Caches/App";
        const fs::path item =
            c.folder ? write_file(place / "a", 100).parent_path() : write_file(place, 100);
        auto e = store.add(item_at(item), 30);
        ASSERT_TRUE(e) << c.what;
        const auto appear = [&] {
            std::error_code ec;
            if (c.take_away_first) fs::remove(place, ec);
            std::ofstream(place, std::ios::binary | std::ios::trunc) << "another";
        };
        if (c.before_the_restore) appear();
        sc::detail::force_rename_fallback(true);
        sc::detail::set_fallback_seam(
            {true, c.before_the_restore ? std::function<void()>() : appear});
        auto r = store.restore(e->id);
        sc::detail::set_fallback_seam({});
        sc::detail::force_rename_fallback(false);

        if (r) {
            ADD_FAILURE() << c.what << ": restored over what appeared";
            continue;
        }
        EXPECT_EQ(r.error().text(),
                  "já existe algo em " + place.string() + "; mova ou renomeie antes de restaurar")
            << c.what;
        EXPECT_EQ(sorvane_test::read_text(place), "another") << c.what;
        EXPECT_EQ(store.list(), std::vector<Entry>{*e}) << c.what;
        EXPECT_EQ(fs::file_size(c.folder ? e->stored_path / "a" : e->stored_path), 100u) << c.what;

        // Once the place is free again, the item goes back onto its reservation.
        fs::remove(place);
        sc::detail::force_rename_fallback(true);
        sc::detail::set_fallback_seam({true, {}});
        r = store.restore(e->id);
        sc::detail::set_fallback_seam({});
        sc::detail::force_rename_fallback(false);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(fs::file_size(c.folder ? place / "a" : place), 100u) << c.what;
        EXPECT_TRUE(store.list().empty()) << c.what;
    }
}

// ---- the quarantine folder itself ------------------------------------------------------------

TEST(QuarantineEdges, AQuarantineThatIsALinkOrNoFolderIsRefusedInWords) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    const fs::path outside = make_dir(tmp / "outside");
    const fs::path data = make_dir(tmp / "data");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"link to a folder", [&](const fs::path& q) { make_symlink(outside, q); },
         " é um link simbólico, não uma pasta de verdade"},
        {"dangling link", [&](const fs::path& q) { make_symlink(tmp / "nowhere", q); },
         " é um link simbólico, não uma pasta de verdade"},
        {"a file", [&](const fs::path& q) { write_file(q, 10); }, " não é uma pasta"},
    };
    for (const Case& c : cases) {
        const fs::path q = data / "Quarantine";
        fs::remove_all(q);
        c.make(q);
        auto s = Store::open(data, home);
        ASSERT_FALSE(s) << c.what;
        EXPECT_EQ(s.error().text(), "operação recusada por segurança: " + q.string() + c.reason)
            << c.what;
        EXPECT_TRUE(fs::is_empty(outside)) << c.what;
    }
}

TEST(QuarantineEdges, AReadOnlyQuarantineStillLists) {
    if (!sorvane_test::permission_bits_apply())
        GTEST_SKIP() << "this process ignores permission bits";
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    Store store = *Store::open(tmp / "data", home);
    auto e = store.add(item_at(write_file(home / "Library/Caches/A", 10)), 30);
    ASSERT_TRUE(e);
    fs::remove(store.root / "index.lock");
    ::chmod(store.root.c_str(), 0555);
    auto reading = Store::open(tmp / "data", home);
    const bool opened = reading.has_value();
    const auto listed = opened ? reading->list() : std::vector<Entry>{};
    auto purged = opened ? reading->purge_all() : std::expected<std::uint64_t, QError>{0};
    ::chmod(store.root.c_str(), 0755);
    ASSERT_TRUE(opened) << reading.error().text();
    EXPECT_EQ(listed, std::vector<Entry>{*e});
    ASSERT_FALSE(purged);
    EXPECT_EQ(purged.error().text(), "erro de disco: Permission denied (os error 13)");
}

}  // namespace

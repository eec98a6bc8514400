#include "sorvane_core/quarantine.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "sorvane_core/disk.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
using sc::FoundItem;
using sc::RiskClass;
using sc::quarantine::Entry;
using sc::quarantine::IoError;
using sc::quarantine::QError;
using sc::quarantine::Store;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::read_text;
using sorvane_test::TempDir;
using sorvane_test::write_file;
using sorvane_test::write_text;

FoundItem item_at(const fs::path& p, RiskClass cls = RiskClass::regenerable,
                  std::uint64_t size = 4096) {
    FoundItem it;
    it.id = "0123456789ab";
    it.rule_id = "caches";
    it.app = "App";
    it.label = "Cache do App";
    it.description = "d";
    it.cls = cls;
    it.path = p;
    it.size_bytes = size;
    return it;
}

Entry entry(std::string id, const fs::path& root, std::uint64_t size = 100,
            std::int64_t expires = 2000) {
    Entry e;
    e.id = std::move(id);
    e.original_path = "/home/u/Library/Caches/x";
    e.stored_path = root / e.id / "x";
    e.label = "L";
    e.rule_id = "r";
    e.cls = RiskClass::recoverable;
    e.size_bytes = size;
    e.quarantined_at = 1000;
    e.expires_at = expires;
    return e;
}

// Every name directly inside the quarantine folder other than the index and its lock.
std::vector<std::string> entry_folders(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& de : fs::directory_iterator(root)) {
        std::string n = de.path().filename().string();
        if (n != "index.json" && n != "index.lock") out.push_back(n);
    }
    return out;
}

struct StoreTest : ::testing::Test {
    TempDir tmp;
    Store store = *Store::open(tmp / "data");
};

// ---- index file ----------------------------------------------------------------------------

TEST_F(StoreTest, OpenCreatesTheFolderAndSaveWritesTheExactLayout) {
    EXPECT_EQ(store.root, tmp / "data" / "Quarantine");
    EXPECT_TRUE(fs::is_directory(store.root));

    ASSERT_TRUE(store.save({}));
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");

    Entry a = entry("aaaaaaaaaaaa", "/q");
    a.label = "Cache \"antigo\" ção/x";
    Entry b = entry("bbbbbbbbbbbb", "/q", 18446744073709551615ull, -5);
    b.cls = RiskClass::regenerable;
    b.quarantined_at = -7;
    ASSERT_TRUE(store.save({a, b}));
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"id\": \"aaaaaaaaaaaa\",\n"
        "    \"original_path\": \"/home/u/Library/Caches/x\",\n"
        "    \"stored_path\": \"/q/aaaaaaaaaaaa/x\",\n"
        "    \"label\": \"Cache \\\"antigo\\\" ção/x\",\n"
        "    \"rule_id\": \"r\",\n"
        "    \"class\": \"recoverable\",\n"
        "    \"size_bytes\": 100,\n"
        "    \"quarantined_at\": 1000,\n"
        "    \"expires_at\": 2000\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"bbbbbbbbbbbb\",\n"
        "    \"original_path\": \"/home/u/Library/Caches/x\",\n"
        "    \"stored_path\": \"/q/bbbbbbbbbbbb/x\",\n"
        "    \"label\": \"L\",\n"
        "    \"rule_id\": \"r\",\n"
        "    \"class\": \"regenerable\",\n"
        "    \"size_bytes\": 18446744073709551615,\n"
        "    \"quarantined_at\": -7,\n"
        "    \"expires_at\": -5\n"
        "  }\n"
        "]";
    EXPECT_EQ(read_text(store.root / "index.json"), expected);
    EXPECT_EQ(store.list(), (std::vector<Entry>{a, b}));

    auto compact = sc::quarantine::to_json(std::vector<Entry>{a});
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->dump(),
              "[{\"id\":\"aaaaaaaaaaaa\",\"original_path\":\"/home/u/Library/Caches/x\","
              "\"stored_path\":\"/q/aaaaaaaaaaaa/x\",\"label\":\"Cache \\\"antigo\\\" ção/x\","
              "\"rule_id\":\"r\",\"class\":\"recoverable\",\"size_bytes\":100,"
              "\"quarantined_at\":1000,\"expires_at\":2000}]");
}

TEST_F(StoreTest, SaveRefusesAPathThatIsNotUtf8AndLeavesTheIndexAlone) {
    ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root)}));
    const std::string before = read_text(store.root / "index.json");
    Entry bad = entry("bbbbbbbbbbbb", store.root);
    bad.original_path = fs::path(std::string("/home/u/caf\xe9"));
    auto r = store.save({bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(store.root / "index.json"), before);
    EXPECT_FALSE(fs::exists(store.root / "index.json.tmp"));
}

TEST(QuarantineIndexReader, DamagedDocumentsReadAsEmpty) {
    const std::string good_obj =
        R"({"id":"a","original_path":"/o","stored_path":"/s","label":"l","rule_id":"r",)"
        R"("class":"regenerable","size_bytes":1,"quarantined_at":2,"expires_at":3})";
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good_obj;
        s.replace(s.find(from), from.size(), to);
        return "[" + s + "]";
    };
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"one good entry", "[" + good_obj + "]", true},
        {"surrounding whitespace", " \n[" + good_obj + "]\n ", true},
        {"unknown key ignored", with("\"id\":\"a\"", "\"id\":\"a\",\"extra\":[1,{}]"), true},
        {"negative times", with("\"quarantined_at\":2", "\"quarantined_at\":-2"), true},
        {"empty array", "[]", true},
        {"object, not array", good_obj, false},
        {"array of non-objects", "[1]", false},
        {"missing expires_at", with(",\"expires_at\":3", ""), false},
        {"repeated key", with("\"id\":\"a\"", "\"id\":\"a\",\"id\":\"b\""), false},
        {"size as text", with("\"size_bytes\":1", "\"size_bytes\":\"1\""), false},
        {"negative size", with("\"size_bytes\":1", "\"size_bytes\":-1"), false},
        {"fractional time", with("\"expires_at\":3", "\"expires_at\":3.0"), false},
        {"time beyond i64", with("\"expires_at\":3", "\"expires_at\":9223372036854775808"), false},
        {"deeply nested unknown value",
         with("\"id\":\"a\"",
              "\"id\":\"a\",\"x\":" + std::string(100000, '[') + std::string(100000, ']')),
         false},
        {"unknown class", with("regenerable", "Regenerable"), false},
        {"path as number", with("\"stored_path\":\"/s\"", "\"stored_path\":5"), false},
        {"trailing content", "[" + good_obj + "] []", false},
        {"truncated", "[" + good_obj, false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        auto r = sc::quarantine::parse_index(c.text);
        EXPECT_EQ(r.has_value(), c.readable) << c.name;
    }
}

TEST_F(StoreTest, ListOfAMissingOrDamagedIndexIsEmpty) {
    EXPECT_TRUE(store.list().empty());
    write_text(store.root / "index.json", "[{\"id\":\"a\"}]");
    EXPECT_TRUE(store.list().empty());
}

TEST_F(StoreTest, ADamagedIndexIsKeptAsideBeforeTheNextWrite) {
    // The only record of where earlier entries lie must survive the write that follows it.
    const std::string damaged = "[{\"id\":\"a\"";
    write_text(store.root / "index.json", damaged);
    fs::path item = write_file(tmp / "home/Library/Caches/App", 4096);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e) << e.error().display();
    EXPECT_EQ(store.list(), std::vector<Entry>{*e});

    std::vector<fs::path> aside;
    for (const auto& de : fs::directory_iterator(store.root)) {
        if (de.path().filename().string().starts_with("index.json.damaged-"))
            aside.push_back(de.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), damaged);

    // A readable index is replaced in place, with nothing set aside.
    ASSERT_TRUE(store.purge_all());
    std::size_t kept = 0;
    for (const auto& de : fs::directory_iterator(store.root)) {
        kept += de.path().filename().string().starts_with("index.json.damaged-");
    }
    EXPECT_EQ(kept, 1u);
}

// ---- add ---------------------------------------------------------------------------------

TEST_F(StoreTest, AddMovesTheItemAndRecordsIt) {
    fs::path item = write_file(tmp / "home/Library/Caches/App", 8192);
    FoundItem found = item_at(item);
    auto e = store.add(found, 7);
    ASSERT_TRUE(e) << e.error().display();
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(e->id.size(), 12u);
    EXPECT_EQ(e->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e->original_path, item);
    EXPECT_EQ(e->stored_path, store.root / e->id / "App");
    EXPECT_EQ(fs::file_size(e->stored_path), 8192u);
    EXPECT_EQ(e->label, found.label);
    EXPECT_EQ(e->rule_id, found.rule_id);
    EXPECT_EQ(e->size_bytes, 4096u);  // the recorded size, not measured again
    EXPECT_EQ(e->expires_at - e->quarantined_at, 7 * 86400);
    EXPECT_NEAR(static_cast<double>(e->quarantined_at), static_cast<double>(sc::disk::now_secs()),
                5.0);
    EXPECT_EQ(store.list(), std::vector<Entry>{*e});

    // The same path quarantined again gets another id.
    write_file(item, 10);
    auto e2 = store.add(found, 7);
    ASSERT_TRUE(e2);
    EXPECT_NE(e2->id, e->id);
    EXPECT_EQ(store.list(), (std::vector<Entry>{*e, *e2}));
}

TEST_F(StoreTest, AddRefusesIrreplaceableItemsAndPathsWithoutAName) {
    fs::path item = write_file(tmp / "home/Documents/project", 100);
    auto r = store.add(item_at(item, RiskClass::irreplaceable), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "operação recusada por segurança: item Insubstituível");
    EXPECT_TRUE(fs::exists(item));

    for (const char* p : {"/", "//", "///", "", "/tmp/..", "."}) {
        auto n = store.add(item_at(p), 30);
        ASSERT_FALSE(n) << p;
        EXPECT_EQ(n.error().display(), "operação recusada por segurança: caminho sem nome") << p;
    }
    EXPECT_TRUE(entry_folders(store.root).empty());
    EXPECT_FALSE(fs::exists(store.root / "index.json"));
}

TEST_F(StoreTest, AddOfAMissingItemIsADiskErrorAndLeavesNoFolder) {
    auto r = store.add(item_at(tmp / "home/gone"), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "erro de disco: No such file or directory (os error 2)");
    EXPECT_TRUE(entry_folders(store.root).empty());
}

TEST_F(StoreTest, AddAcrossVolumesIsRefusedWithNothingCopied) {
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &b) != 0 || ::stat(tmp.path().c_str(), &a) != 0 ||
        a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the same volume";
    }
    char tmpl[] = "/dev/shm/sorvane-xvol-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fs::path other(tmpl);
    fs::path item = write_file(other / "Cache/blob", 4096);
    auto r = store.add(item_at(other / "Cache"), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (QError{QError::CrossVolume{other / "Cache"}}));
    EXPECT_EQ(r.error().display(), "a quarentena fica em outro volume que " +
                                       (other / "Cache").string() +
                                       "; não dá para mover sem copiar");
    EXPECT_EQ(fs::file_size(item), 4096u);
    EXPECT_TRUE(entry_folders(store.root).empty());
    EXPECT_TRUE(store.list().empty());
    fs::remove_all(other);
}

TEST_F(StoreTest, AddMovesTheItemBackWhenTheIndexCannotBeWritten) {
    fs::path item = write_file(tmp / "home/Library/Caches/App/data.bin", 4096);
    ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root)}));
    const std::string before = read_text(store.root / "index.json");
    make_dir(store.root / "index.json.tmp");  // the temporary index cannot be created

    auto r = store.add(item_at(item.parent_path()), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "erro de disco: Is a directory (os error 21)");
    EXPECT_EQ(fs::file_size(item), 4096u);
    EXPECT_EQ(read_text(store.root / "index.json"), before);
    for (const auto& n : entry_folders(store.root)) EXPECT_EQ(n, "index.json.tmp");
}

TEST_F(StoreTest, AddSaysWhereTheItemLiesWhenItCannotGoBack) {
    fs::path parent = make_dir(tmp / "home/Library/Caches/App");
    fs::path item = write_file(parent / "data.bin", 4096);
    make_dir(store.root / "index.json.tmp");
    store.after_move = [&](const fs::path&) { fs::remove(parent); };  // its old folder vanishes

    auto r = store.add(item_at(item), 30);
    ASSERT_FALSE(r);
    const auto folders = entry_folders(store.root);
    ASSERT_EQ(folders.size(), 2u);  // the temporary index folder and the entry folder
    const std::string id = folders[0] == "index.json.tmp" ? folders[1] : folders[0];
    const fs::path stored = store.root / id / "data.bin";
    EXPECT_EQ(fs::file_size(stored), 4096u);
    EXPECT_EQ(r.error().display(),
              "erro de disco: Is a directory (os error 21); o item ficou em " + stored.string());
}

// ---- restore -----------------------------------------------------------------------------

TEST_F(StoreTest, RestoreRecreatesParentsAndDropsTheEntry) {
    fs::path item = write_file(tmp / "home/Library/Caches/App/blob", 512);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e);
    fs::remove_all(tmp / "home/Library");

    auto r = store.restore(e->id);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, item);
    EXPECT_EQ(fs::file_size(item), 512u);
    EXPECT_FALSE(fs::exists(store.root / e->id));
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");

    auto again = store.restore(e->id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "item " + e->id + " não encontrado na quarentena");
}

TEST_F(StoreTest, RestoreOverADanglingLinkIsRefusedAndTheEntryStays) {
    fs::path item = write_file(tmp / "home/Downloads/old.zip", 512);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e);
    make_symlink(tmp / "nowhere", item);

    auto r = store.restore(e->id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "já existe algo em " + item.string() + "; mova ou renomeie antes de restaurar");
    EXPECT_TRUE(fs::is_symlink(item));
    EXPECT_EQ(fs::file_size(e->stored_path), 512u);
    EXPECT_EQ(store.list(), std::vector<Entry>{*e});
}

TEST_F(StoreTest, RestoreOfARepeatedIdTakesTheFirstEntry) {
    Entry first = entry("aaaaaaaaaaaa", store.root);
    first.original_path = tmp / "home/one";
    first.stored_path = write_file(store.root / "aaaaaaaaaaaa/one", 10);
    Entry second = first;
    second.original_path = tmp / "home/two";
    second.stored_path = write_file(store.root / "aaaaaaaaaaaa/two", 20);
    ASSERT_TRUE(store.save({first, second}));

    auto r = store.restore("aaaaaaaaaaaa");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, tmp / "home/one");
    EXPECT_EQ(fs::file_size(tmp / "home/one"), 10u);
    EXPECT_FALSE(fs::exists(tmp / "home/two"));
    EXPECT_TRUE(fs::exists(second.stored_path));  // folder not empty: it stays
    EXPECT_EQ(store.list(), std::vector<Entry>{second});
}

TEST_F(StoreTest, RestoreRefusesAStoredPathOutsideTheQuarantine) {
    fs::path outside = write_file(tmp / "elsewhere/secret", 10);
    make_symlink(tmp / "elsewhere", store.root / "linked");
    for (const fs::path& stored : {outside, store.root / "x/../../../elsewhere/secret",
                                   store.root / "linked/secret", store.root}) {
        Entry e = entry("aaaaaaaaaaaa", store.root);
        e.original_path = tmp / "home/restored";
        e.stored_path = stored;
        ASSERT_TRUE(store.save({e}));
        auto r = store.restore("aaaaaaaaaaaa");
        ASSERT_FALSE(r) << stored;
        EXPECT_EQ(r.error().display(),
                  "operação recusada por segurança: " + stored.string() + " fora da quarentena");
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(tmp / "home/restored"));
        EXPECT_EQ(store.list(), std::vector<Entry>{e});
    }
}

// ---- purges ------------------------------------------------------------------------------

TEST_F(StoreTest, ZeroDaysExpireAtOnceAndPurgeCountsRecordedSizes) {
    fs::path a = write_file(tmp / "home/Library/Caches/A", 100000);
    fs::path b = write_file(tmp / "home/Library/Caches/B", 100);
    auto ea = store.add(item_at(a, RiskClass::regenerable, 700), 0);
    auto eb = store.add(item_at(b, RiskClass::recoverable, 55), 30);
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(ea->expires_at, ea->quarantined_at);

    EXPECT_EQ(store.purge_expired(ea->expires_at - 1), 0u);
    EXPECT_EQ(store.list().size(), 2u);
    EXPECT_EQ(store.purge_expired(ea->expires_at), 700u);
    EXPECT_FALSE(fs::exists(store.root / ea->id));
    EXPECT_EQ(store.list(), std::vector<Entry>{*eb});
    EXPECT_EQ(store.purge_all(), 55u);
    EXPECT_TRUE(entry_folders(store.root).empty());
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");
}

TEST_F(StoreTest, PurgeOfIdsMatchingNothingRewritesTheIndexUnchanged) {
    ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root), entry("bbbbbbbbbbbb", store.root)}));
    const std::string before = read_text(store.root / "index.json");
    struct stat st_before {
    }, st_after{};
    ::stat((store.root / "index.json").c_str(), &st_before);

    EXPECT_EQ(store.purge_ids({"cccccccccccc", "AAAAAAAAAAAA", ""}), 0u);
    ::stat((store.root / "index.json").c_str(), &st_after);
    EXPECT_NE(st_before.st_ino, st_after.st_ino);  // written again through the temporary file
    EXPECT_EQ(read_text(store.root / "index.json"), before);

    // With no index at all, a purge creates an empty one.
    fs::remove(store.root / "index.json");
    EXPECT_EQ(store.purge_ids({}), 0u);
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");
}

TEST_F(StoreTest, PurgeDropsAnEntryWhoseFolderIsGoneWithoutCountingIt) {
    write_file(store.root / "aaaaaaaaaaaa/x", 10);
    ASSERT_TRUE(store.save(
        {entry("aaaaaaaaaaaa", store.root, 100), entry("bbbbbbbbbbbb", store.root, 40)}));
    EXPECT_EQ(store.purge_ids({"bbbbbbbbbbbb", "aaaaaaaaaaaa"}), 100u);
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
}

TEST_F(StoreTest, PurgeNeverFollowsLinksOutOfTheQuarantine) {
    fs::path outside = write_file(tmp / "elsewhere/keep/file", 10);
    make_symlink(tmp / "elsewhere/keep", store.root / "aaaaaaaaaaaa/keep");
    make_symlink(tmp / "elsewhere", store.root / "bbbbbbbbbbbb");
    ASSERT_TRUE(
        store.save({entry("aaaaaaaaaaaa", store.root, 3), entry("bbbbbbbbbbbb", store.root, 4)}));
    EXPECT_EQ(store.purge_all(), 7u);
    EXPECT_EQ(fs::file_size(outside), 10u);
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
    EXPECT_FALSE(fs::is_symlink(store.root / "bbbbbbbbbbbb"));
}

TEST_F(StoreTest, PurgeRefusesIdsLeadingOutsideWithNothingTouched) {
    fs::path outside = write_file(tmp / "data/precious", 10);
    make_symlink(tmp / "data", store.root / "up");
    fs::path good = write_file(store.root / "aaaaaaaaaaaa/x", 10);
    for (const std::string& bad :
         std::vector<std::string>{"..", "", (tmp / "data").string(), "up/precious"}) {
        ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root), entry(bad, store.root)}));
        const std::string before = read_text(store.root / "index.json");
        auto r = store.purge_all();
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), "operação recusada por segurança: " +
                                           (store.root / bad).string() + " fora da quarentena")
            << bad;
        EXPECT_EQ(read_text(store.root / "index.json"), before) << bad;
        EXPECT_TRUE(fs::exists(good)) << bad;
        EXPECT_TRUE(fs::exists(outside)) << bad;
    }
}

TEST_F(StoreTest, PurgeStopsAtAFolderThatCannotBeRemoved) {
    if (!sorvane_test::permission_bits_apply()) {
        GTEST_SKIP() << "this process ignores permission bits; a removal cannot be made to fail";
    }
    for (const char* id : {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc", "dddddddddddd"}) {
        write_file(store.root / id / "x", 10);
    }
    ::chmod((store.root / "bbbbbbbbbbbb").c_str(), 0555);  // its content cannot be unlinked
    Entry a = entry("aaaaaaaaaaaa", store.root, 1);
    Entry b = entry("bbbbbbbbbbbb", store.root, 2);
    Entry c = entry("cccccccccccc", store.root, 4);
    Entry kept = entry("dddddddddddd", store.root, 8);
    ASSERT_TRUE(store.save({a, kept, b, c}));

    auto r = store.purge_ids({"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"});
    ::chmod((store.root / "bbbbbbbbbbbb").c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "erro de disco: Permission denied (os error 13)");
    EXPECT_EQ(store.list(), (std::vector<Entry>{kept, b, c}));
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
    EXPECT_TRUE(fs::exists(store.root / "bbbbbbbbbbbb/x"));
    EXPECT_TRUE(fs::exists(store.root / "cccccccccccc/x"));
}

// ---- assert_inside and texts -------------------------------------------------------------

TEST_F(StoreTest, AssertInside) {
    make_dir(store.root / "ok");
    make_dir(tmp / "outside");
    make_symlink(tmp / "outside", store.root / "link");
    struct Case {
        fs::path p;
        bool inside;
    };
    const std::vector<Case> cases = {
        {store.root / "abc", true},
        {store.root / "abc/def/ghi", true},  // nothing there: nothing to act on
        {store.root / "ok/./x", true},
        {store.root / "link", true},  // the link itself lies inside
        {store.root, false},
        {store.root.string() + "/", false},
        {store.root / ".", false},
        {store.root.parent_path(), false},
        {tmp / "outside", false},
        {store.root / "ok/../x", false},
        {store.root / "..", false},
        {store.root / "link/x", false},  // through a linked folder: really outside
        {"relative/path", false},
    };
    for (const Case& c : cases) {
        auto r = store.assert_inside(c.p);
        EXPECT_EQ(r.has_value(), c.inside) << c.p;
        if (!r) {
            EXPECT_EQ(r.error(), (QError{QError::Refused{c.p.string() + " fora da quarentena"}}));
        }
    }
}

TEST(QErrorText, DisplayTexts) {
    const std::vector<std::pair<QError, std::string>> cases = {
        {QError{QError::Io{IoError::sys(ENOSPC)}},
         "erro de disco: No space left on device (os error 28)"},
        {QError{QError::Io{IoError::other("path contains invalid UTF-8 characters")}},
         "erro de disco: path contains invalid UTF-8 characters"},
        {QError{QError::NotFound{"abc"}}, "item abc não encontrado na quarentena"},
        {QError{QError::CrossVolume{std::string("/Volumes/X/caf\xe9")}},
         "a quarentena fica em outro volume que /Volumes/X/caf\xef\xbf\xbd; não dá para mover "
         "sem copiar"},
        {QError{QError::AlreadyExists{"/home/u/a b"}},
         "já existe algo em /home/u/a b; mova ou renomeie antes de restaurar"},
        {QError{QError::Refused{"item Insubstituível"}},
         "operação recusada por segurança: item Insubstituível"},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(err.display(), text);
}

TEST_F(StoreTest, AddRefusesAPathHoldingANulByte) {
    using namespace std::string_literals;
    fs::path real = write_file(tmp / "home/Library/Caches/a", 10);
    auto r = store.add(item_at(fs::path((tmp / "home/Library/Caches/a").string() + "\0b"s)), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "erro de disco: file name contained an unexpected NUL byte");
    EXPECT_TRUE(fs::exists(real));
    EXPECT_TRUE(entry_folders(store.root).empty());
}

}  // namespace

/*
 * Tests the quarantine Store and its records module against a temporary data folder and a
 * temporary home built by the fixture helpers. One group pins the index's exact JSON text and
 * checks how it is streamed out and read back in bounded pieces. Another checks how strictly
 * entries are read. The rest cover add, restore and purge moving items between the home and the
 * quarantine, path confinement, error texts, rebuilding at open from the per-entry files under
 * ".records", and stop tokens. Most Store tests seed the index with save() and hand-built entries,
 * then check the index text, list(), entry folders and records together.
 */
#include "sorvane_core/quarantine.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <stop_token>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "quarantine/records.hpp"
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
using sorvane_test::item_at;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::read_text;
using sorvane_test::TempDir;
using sorvane_test::write_file;
using sorvane_test::write_text;

// Builds an Entry with fixed field values so that tests can compare indexes and lists by value.
// stored_path is root/id/x; quarantined_at is fixed at 1000, with size and expiry defaulting to
// 100 and 2000. The root need not exist: tests that only look at index text pass "/q".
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

// Every name directly inside the quarantine folder other than the index, its lock and the
// store's own folders (records, folders being removed).
std::vector<std::string> entry_folders(const fs::path& root) {
    // Only index.json and index.lock are excluded by exact name. "index.json.tmp" and any
    // "index.json.damaged-" copy therefore count here, which
    // AddMovesTheItemBackWhenTheIndexCannotBeWritten relies on.
    std::vector<std::string> out;
    for (const auto& de : fs::directory_iterator(root)) {
        std::string n = de.path().filename().string();
        // Names starting with '.' are skipped, so ".records" and ".removing" never show up as
        // entries.
        if (n != "index.json" && n != "index.lock" && !n.starts_with('.')) out.push_back(n);
    }
    return out;
}

// The records kept beside the index, by entry id.
std::vector<std::string> record_ids(const fs::path& root) {
    std::vector<std::string> out;
    // Before the first add there is no records folder; that reads as no records rather than an
    // iterator error.
    if (!fs::exists(root / ".records")) return out;
    for (const auto& de : fs::directory_iterator(root / ".records")) {
        std::string n = de.path().filename().string();
        // Strips the five-character ".json" suffix, e.g. "aaaaaaaaaaaa.json" gives "aaaaaaaaaaaa";
        // other files in the folder are ignored.
        if (n.ends_with(".json")) out.push_back(n.substr(0, n.size() - 5));
    }
    // Sorted so callers can compare against a sorted id list, whatever order the directory yields.
    std::sort(out.begin(), out.end());
    return out;
}

// Members initialise in declaration order: tmp first, then home under it, then the store on
// tmp/data with that home. Moving store above home would open it with an uninitialised path.
// Store::open is expected to succeed here, since its result is dereferenced directly.
struct StoreTest : ::testing::Test {
    TempDir tmp;
    fs::path home = make_dir(tmp / "home");
    Store store = *Store::open(tmp / "data", home);

    // The store as the next command opens it.
    Store reopen() const { return *Store::open(tmp / "data", home); }
};

// ---- index file ----------------------------------------------------------------------------

TEST_F(StoreTest, OpenCreatesTheFolderAndSaveWritesTheExactLayout) {
    // open places the quarantine at data/Quarantine and creates that folder before any save.
    EXPECT_EQ(store.root, tmp / "data" / "Quarantine");
    EXPECT_TRUE(fs::is_directory(store.root));

    // An empty list is written as exactly "[]", with no newline inside or after it.
    ASSERT_TRUE(store.save({}));
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");

    Entry a = entry("aaaaaaaaaaaa", "/q");
    a.label = "Cache \"antigo\" ção/x";
    // A size of UINT64_MAX and negative times check that every numeric field is written verbatim
    // across its whole range, with no clamping or sign change.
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

    // The compact form of to_json keeps the same key order as the indented index, so both forms
    // come from one field order.
    auto compact = sc::quarantine::to_json(std::vector<Entry>{a});
    ASSERT_TRUE(compact);
    EXPECT_EQ(compact->dump(),
              "[{\"id\":\"aaaaaaaaaaaa\",\"original_path\":\"/home/u/Library/Caches/x\","
              "\"stored_path\":\"/q/aaaaaaaaaaaa/x\",\"label\":\"Cache \\\"antigo\\\" ção/x\","
              "\"rule_id\":\"r\",\"class\":\"recoverable\",\"size_bytes\":100,"
              "\"quarantined_at\":1000,\"expires_at\":2000}]");
}

// The list's text is written straight from the entries; it must be exactly what the JSON
// library writes for the same entries, escapes and all.
TEST_F(StoreTest, ListTextIsByteForByteTheLibrarysDump) {
    // Between them the texts cover quote and backslash, the named control escapes, other control
    // bytes and DEL, multibyte characters and the empty string.
    const std::vector<std::string> texts = {
        "plain",
        "quote \" and back\\slash",
        "tab\tline\nret\rff\fbs\b",
        "ctl \x01\x1f\x7f",
        "ção 🎵 日本",
        "",
    };
    std::vector<Entry> entries;
    // Rotating the texts over label, rule_id and original_path (offsets 0, 1, 2) puts each text
    // into each string field somewhere among the six entries. For example, entry 4 gets label
    // texts[4], rule_id texts[5] (empty) and path "/home/u/plain".
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Entry e = entry("id" + std::to_string(i) + "aaaaaaaaaa", store.root);
        e.label = texts[i];
        e.rule_id = texts[(i + 1) % texts.size()];
        e.original_path = fs::path("/home/u/" + texts[(i + 2) % texts.size()]);
        e.quarantined_at = -static_cast<std::int64_t>(i);
        entries.push_back(std::move(e));
    }
    auto tree = sc::quarantine::to_json(entries);
    ASSERT_TRUE(tree);
    // Indent -1 is the compact dump and 2 is the index layout. Hand-written text must match the
    // library's dump in both.
    for (const int indent : {-1, 2}) {
        auto text = sc::quarantine::to_json_text(entries, indent);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, tree->dump(indent)) << indent;
    }
    EXPECT_EQ(sc::quarantine::to_json_text({}).value(), "[]");
    ASSERT_TRUE(store.save(entries));
    EXPECT_EQ(read_text(store.root / "index.json"), tree->dump(2));

    // An index written in many pieces reads as one text, and back as the same entries.
    std::vector<Entry> many;
    // 4000 entries cycling through the six, each with its own id. Their text passes three times
    // 256 KiB, so the writer emits it in several pieces, and the parse must still return the same
    // entries in order.
    for (int i = 0; i < 4000; ++i) {
        Entry e = entries[static_cast<std::size_t>(i) % entries.size()];
        e.id = "m" + std::to_string(i) + "aaaaaaaaaa";
        many.push_back(std::move(e));
    }
    ASSERT_TRUE(store.save(many));
    const std::string many_text = read_text(store.root / "index.json");
    EXPECT_GT(many_text.size(), 3U * 256U * 1024U);  // several of the writer's pieces
    EXPECT_EQ(many_text, sc::quarantine::to_json(many)->dump(2));
    EXPECT_EQ(sc::quarantine::records::parse_index(many_text), many);

    // A list long enough to be written in pieces by the processors together: the pieces joined
    // in order, and a text that is not UTF-8 in a late piece still fails the whole list.
    std::vector<Entry> longer;
    // Five copies of the 4000 give 20000 entries with repeated ids. to_json_text does not check
    // ids, so this only tests that the pieces are joined in order.
    for (int i = 0; i < 5; ++i) longer.insert(longer.end(), many.begin(), many.end());
    for (const int indent : {-1, 2}) {
        auto text = sc::quarantine::to_json_text(longer, indent);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, sc::quarantine::to_json(longer)->dump(indent)) << indent;
    }
    // The bad byte sits in the second-to-last entry. Being that late, it falls in a piece after
    // most of the text is already built, and the whole result must still fail.
    longer[longer.size() - 2].label = std::string("caf\xe9");
    EXPECT_FALSE(sc::quarantine::to_json_text(longer));

    // A label that is not UTF-8: the reply fails as the strict dump does, the index replaces it.
    entries[1].label = std::string("caf\xe9");
    auto bad = sc::quarantine::to_json_text(entries);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
    // The invalid label is handled in two ways. The reply text fails like the strict dump, but
    // save writes the index with replacement characters, as the replace error handler dumps it. By
    // contrast, an invalid path makes save fail (see
    // SaveRefusesAPathThatIsNotUtf8AndLeavesTheIndexAlone).
    ASSERT_TRUE(store.save(entries));
    EXPECT_EQ(
        read_text(store.root / "index.json"),
        sc::quarantine::to_json(entries)->dump(2, ' ', false, sc::Json::error_handler_t::replace));
}

// A long index streamed to its file is written by the processors together: the writer gets the
// same text, in pieces that end between entries once they hold a quarter of a megabyte, and the
// first failure stops the writing, whether it is the writer's or a text that is not UTF-8.
TEST(QuarantineIndexText, StreamedInBoundedPiecesWithTheFirstFailure) {
    namespace records = sc::quarantine::records;
    // The 900-character label makes some entries far longer than others, so the piece bound is
    // tested with entries of uneven size.
    const std::vector<std::string> labels = {"plain", "quote \" and \\", "ção 🎵 日本",
                                             std::string(900, 'x'), "ctl \x01\n"};
    std::vector<Entry> entries;
    for (int i = 0; i < 20000; ++i) {
        Entry e = entry("s" + std::to_string(i) + "aaaaaaaaaa", "/q");
        e.label = labels[static_cast<std::size_t>(i) % labels.size()];
        entries.push_back(std::move(e));
    }
    constexpr std::size_t kPieceBytes = 256 * 1024;
    std::vector<std::string> pieces;
    // The writer returns 0 for success and an errno value otherwise. write_index_text reports 0,
    // the writer's errno, or -1 for text that is not UTF-8.
    const auto keep = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return 0;
    };
    ASSERT_EQ(records::write_index_text(entries, keep), 0);
    std::string joined;
    // Every piece but the last must end right after an entry's closing "\n  }", hold at least 256
    // KiB, and overshoot by less than 2048 bytes. A piece is therefore cut at the first entry end
    // past the bound, and every entry here is well under 2048 bytes. The last piece is exempt and
    // holds the remainder.
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        joined += pieces[k];
        if (k + 1 == pieces.size()) continue;
        EXPECT_TRUE(pieces[k].ends_with("\n  }")) << k;
        EXPECT_GE(pieces[k].size(), kPieceBytes) << k;
        EXPECT_LT(pieces[k].size(), kPieceBytes + 2048) << k;
    }
    EXPECT_EQ(joined, sc::quarantine::to_json(entries)->dump(2));

    // The writer fails at its n-th piece: nothing more is written, and its errno is told.
    for (const std::size_t fails_at : {std::size_t{1}, pieces.size() / 2, pieces.size()}) {
        std::size_t calls = 0;
        const int r = records::write_index_text(
            entries, [&](std::string_view) { return ++calls == fails_at ? EIO : 0; });
        EXPECT_EQ(r, EIO) << fails_at;
        EXPECT_EQ(calls, fails_at);
    }

    // A text or a path that is not UTF-8: -1, once the text before it has gone to the writer;
    // a writer that fails before that place is told first.
    const std::size_t late = entries.size() * 3 / 4;
    const std::size_t before_late = joined.find("\"s" + std::to_string(late) + "aaaaaaaaaa\"");
    for (const bool in_path : {false, true}) {
        std::vector<Entry> bad = entries;
        if (in_path) {
            bad[late].original_path = std::string("/home/u/caf\xe9");
        } else {
            bad[late].label = std::string("caf\xe9");
        }
        std::string written;
        EXPECT_EQ(records::write_index_text(bad,
                                            [&](std::string_view piece) {
                                                written += piece;
                                                return 0;
                                            }),
                  -1)
            << in_path;
        // The output stops before the bad entry, but less than one piece short of it, and is a
        // prefix of the good text. So every piece preceding the bad one was handed to the writer
        // before -1 was returned.
        EXPECT_LE(written.size(), before_late) << in_path;
        EXPECT_GT(written.size() + kPieceBytes, before_late) << in_path;
        EXPECT_TRUE(joined.starts_with(written)) << in_path;
        // Failing at pieces.size()/2 comes before the bad entry at three quarters of the way, so
        // the writer's ENOSPC is reported instead of -1.
        std::size_t calls = 0;
        EXPECT_EQ(
            records::write_index_text(
                bad, [&](std::string_view) { return ++calls == pieces.size() / 2 ? ENOSPC : 0; }),
            ENOSPC)
            << in_path;
    }
}

TEST_F(StoreTest, SaveRefusesAPathThatIsNotUtf8AndLeavesTheIndexAlone) {
    // A first save gives a known index. The refused save must leave that text in place and leave
    // no index.json.tmp behind.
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

// The index and a record are read by one reader of entries: each entry object is held to the
// same checks alone (a record) and as an element of the index's array.
TEST(QuarantineEntryReader, DamagedDocumentsReadAsNothing) {
    const std::string good =
        R"({"id":"a","original_path":"/o","stored_path":"/s","label":"l","rule_id":"r",)"
        R"("class":"regenerable","size_bytes":1,"quarantined_at":2,"expires_at":3})";
    // Replaces only the first occurrence of from in the good entry; every from used below occurs
    // once in it.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        std::string entry;
        bool readable;
    };
    // Taken together, the cases require the following. Unknown keys of any type are skipped, but a
    // repeated key is refused even inside an unknown value. size_bytes must be a non-negative
    // integer that fits in 64 bits, and times must be integers that fit in int64, so 3.0 and 2^63
    // fail. class is matched case-sensitively, a required member may not be null or of another
    // type, and extreme nesting is refused rather than followed.
    const std::vector<Case> entries = {
        {"a good entry", good, true},
        {"unknown key ignored", with("\"id\":\"a\"", "\"id\":\"a\",\"extra\":[1,{}]"), true},
        {"unknown keys of every kind",
         with("\"id\":\"a\"", "\"id\":\"a\",\"n\":null,\"f\":1.5,\"o\":{\"id\":[true]}"), true},
        {"negative times", with("\"quarantined_at\":2", "\"quarantined_at\":-2"), true},
        {"repeated key inside an unknown value",
         with("\"id\":\"a\"", "\"id\":\"a\",\"x\":{\"k\":1,\"k\":2}"), false},
        {"label as object", with("\"label\":\"l\"", "\"label\":{}"), false},
        {"label as null", with("\"label\":\"l\"", "\"label\":null"), false},
        {"size as array", with("\"size_bytes\":1", "\"size_bytes\":[1]"), false},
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
    };
    // Each entry is checked twice, alone as a record and as the only element of an index, and must
    // get the same verdict both times.
    for (const Case& c : entries) {
        EXPECT_EQ(sc::quarantine::records::parse_record(c.entry).has_value(), c.readable)
            << c.name << ", as a record";
        EXPECT_EQ(sc::quarantine::records::parse_index("[" + c.entry + "]").has_value(), c.readable)
            << c.name << ", in the index";
    }

    // Whole documents: what passes as an index, and what as a record.
    struct Document {
        const char* name;
        std::string text;
        bool index;
        bool record;
    };
    // An index must be an array of objects and a record a single object. Whitespace around either
    // is allowed. Anything after the document, including a second one, is refused. Empty text is
    // refused as both.
    const std::vector<Document> documents = {
        {"an index with whitespace around", " \n[" + good + "]\n ", true, false},
        {"a record with whitespace around", " \n" + good + "\n ", false, true},
        {"two entries", "[" + good + "," + good + "]", true, false},
        {"empty array", "[]", true, false},
        {"array of non-objects", "[1]", false, false},
        {"array of arrays", "[[" + good + "]]", false, false},
        {"a text alone", "\"a\"", false, false},
        {"trailing content after an index", "[" + good + "] []", false, false},
        {"a second record after the first", good + good, false, false},
        {"truncated index", "[" + good, false, false},
        {"truncated record", good.substr(0, good.size() - 1), false, false},
        {"empty file", "", false, false},
    };
    for (const Document& d : documents) {
        EXPECT_EQ(sc::quarantine::records::parse_index(d.text).has_value(), d.index) << d.name;
        EXPECT_EQ(sc::quarantine::records::parse_record(d.text).has_value(), d.record) << d.name;
    }

    // Every field as written, whatever the order of the keys and the members around them.
    const std::string reordered =
        R"([{"expires_at":-3,"x":{"id":"no"},"size_bytes":18446744073709551615,"class":)"
        R"("irreplaceable","rule_id":"r\u00e7","label":"","stored_path":"/s/\"q\"",)"
        R"("original_path":"/o","quarantined_at":9223372036854775807,"id":"b"}])";
    auto read = sc::quarantine::records::parse_index(reordered);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1U);
    const Entry& e = read->front();
    // Dropping the first and last characters removes the brackets, leaving the single object,
    // which as a record must equal the index's element.
    EXPECT_EQ(sc::quarantine::records::parse_record(reordered.substr(1, reordered.size() - 2)), e);
    EXPECT_EQ(e.id, "b");
    EXPECT_EQ(e.original_path, fs::path("/o"));
    EXPECT_EQ(e.stored_path, fs::path("/s/\"q\""));
    EXPECT_EQ(e.label, "");
    EXPECT_EQ(e.rule_id, "r\u00e7");
    EXPECT_EQ(e.cls, sc::RiskClass::irreplaceable);
    EXPECT_EQ(e.size_bytes, UINT64_MAX);
    EXPECT_EQ(e.quarantined_at, INT64_MAX);
    EXPECT_EQ(e.expires_at, -3);
}

// A large index is read in pieces by the processors together: whatever the text, the verdict
// and the entries are those of reading it in one go. The texts below are split into many small
// pieces, and each fault is placed at every entry in turn, so that it falls on the edges of the
// pieces as well as inside them.
TEST(QuarantineEntryReader, ReadInPiecesAsInOneGo) {
    namespace records = sc::quarantine::records;
    // Every third label holds braces, brackets, quotes, a comma and an escaped newline. A splitter
    // that judged entry edges by raw characters would be misled inside these strings.
    std::vector<Entry> entries;
    for (int i = 0; i < 24; ++i) {
        Entry e = entry("p" + std::to_string(i) + "aaaaaaaaaa", "/q");
        e.label = i % 3 == 0 ? "caf\u00e9, {x}\n[\"y\"]" : "L";
        entries.push_back(std::move(e));
    }
    // The text of the index as written, the baseline whose pieces and faults are compared below.
    const std::string index = records::index_text(entries).value();
    constexpr std::size_t kPieceBytes = 300;  // some 24 pieces, about one per entry
    // Makes sure the text really splits into more than 16 pieces of 300 bytes, so piece edges land
    // in many places.
    ASSERT_GT(index.size() / kPieceBytes, 16U);
    // The place just past each entry's closing brace.
    std::vector<std::size_t> ends;
    // Only an entry's own closing brace sits at a two-space indent: members are indented four.
    // Each match plus 4 is therefore the offset just past one entry, and there must be exactly one
    // per entry.
    for (std::size_t at = index.find("\n  }"); at != std::string::npos;
         at = index.find("\n  }", at + 1))
        ends.push_back(at + 4);
    ASSERT_EQ(ends.size(), entries.size());
    // Replaces every occurrence, resuming after the inserted text, so replacing "\n" with "\r\n"
    // does not match its own output again.
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        for (std::size_t at = s.find(from); at != std::string::npos;
             at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
        return s;
    };
    // With skip 0 the text goes just before the comma that follows entry i; with skip 1 it goes
    // just after that comma.
    auto at_end = [&](std::size_t i, std::size_t skip, const std::string& put) {
        std::string s = index;
        s.insert(ends[i] + skip, put);
        return s;
    };
    // Put in place of each entry's "id" key: an unknown "extra" array whose objects sit on their
    // own lines at the entry indent, one of them holding "id": "no". A reader that found entries
    // by line layout or by any "id" key would go wrong. The real "id" follows it.
    const std::string nested_objects =
        "\"extra\": [\n    {\"a\": 1},\n    {\"b\": [\n      {}\n    ]},\n  {\"id\": \"no\"}\n  "
        "],\n"
        "    \"id\"";
    // 127 nested arrays inside an entry are refused and 126 are accepted, both in one go and in
    // pieces, which pins the exact depth limit.
    const std::string too_deep = "\"x\": " + std::string(127, '[') + std::string(127, ']') + ",";
    const std::string deepest = "\"x\": " + std::string(126, '[') + std::string(126, ']') + ",";

    struct Case {
        std::string name;
        std::string text;
        bool index;
    };
    // Among the fixed cases, a NUL byte ends the text, so anything after one is ignored. A
    // byte-order mark is refused. "An empty first piece" puts 2000 spaces and a leading comma into
    // the first 300-byte pieces, and that comma must still be refused.
    std::vector<Case> cases = {
        {"the written index", index, true},
        {"lines ending in CR LF", replaced(index, "\n", "\r\n"), true},
        {"tabs for indentation", replaced(index, "\n  ", "\n\t"), true},
        {"one line", replaced(replaced(index, "\n", ""), "  ", ""), true},
        {"whitespace around", " \r\n\t" + index + "\n\n ", true},
        {"unknown members holding objects on their own lines",
         replaced(index, "\"id\"", nested_objects), true},
        {"an empty array", "[" + std::string(4000, '\n') + "]", true},
        {"a NUL byte after the index", index + std::string("\0 [", 3), true},
        {"a byte-order mark", "\xEF\xBB\xBF" + index, false},
        {"trailing characters", index + " x", false},
        {"a second array", index + "\n[]", false},
        {"a comma after the last entry", index.substr(0, index.size() - 1) + ",\n]", false},
        {"truncated", index.substr(0, index.size() - 1), false},
        {"truncated after a comma", index.substr(0, ends[entries.size() / 2] + 1), false},
        {"an empty first piece", "[" + std::string(2000, ' ') + "," + index.substr(1), false},
        {"no array", index.substr(1), false},
    };
    // Comma faults go only between entries, since after the last entry no comma follows.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        const std::string at = " after entry " + std::to_string(i);
        // Inserts a newline after the comma and then deletes the comma, leaving two entries
        // separated only by line breaks.
        cases.push_back({"comma missing" + at, at_end(i, 1, "\n").replace(ends[i], 1, ""), false});
        cases.push_back({"comma doubled" + at, at_end(i, 0, ","), false});
        cases.push_back({"comma on its own line" + at, at_end(i, 0, "\n  "), true});
        cases.push_back({"a scalar element" + at, at_end(i, 1, "\n  7,"), false});
        cases.push_back({"an element that is an array" + at, at_end(i, 1, "\n  [],"), false});
        // The reader takes a NUL byte for the end of the text: the array closed just before
        // one ends the index there, whatever follows.
        cases.push_back(
            {"the array closed before a NUL" + at, at_end(i, 0, std::string("]\0", 2)), true});
        // A NUL byte inside the array ends the text while the array is still open, so the index is
        // truncated and refused.
        cases.push_back({"a NUL byte" + at, at_end(i, 1, std::string("\0", 1)), false});
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string at = " in entry " + std::to_string(i);
        // Each entry's only "id" key, found by searching back from its closing brace. Text
        // inserted here lands inside that entry, before its "id".
        const std::size_t id = index.rfind("\"id\"", ends[i]);
        cases.push_back({"a repeated key" + at,
                         std::string(index).insert(id, "\"label\": \"again\",\n    "), false});
        cases.push_back(
            {"past the depth limit" + at, std::string(index).insert(id, too_deep), false});
        cases.push_back({"at the depth limit" + at, std::string(index).insert(id, deepest), true});
        // Renaming "id" to "ix" leaves an unknown key and no id, so the entry lacks a required
        // member.
        cases.push_back(
            {"a missing member" + at, std::string(index).replace(id, 4, "\"ix\""), false});
    }
    // SIZE_MAX makes one piece of the whole text. The piecewise result must equal it in full, the
    // entries read as well as the verdict.
    for (const Case& c : cases) {
        const auto in_one_go = records::parse_index(c.text, SIZE_MAX);
        EXPECT_EQ(in_one_go.has_value(), c.index) << c.name;
        const auto in_pieces = records::parse_index(c.text, kPieceBytes);
        EXPECT_TRUE(in_pieces == in_one_go)
            << c.name << ": " << (in_pieces ? in_pieces->size() : 0) << " entries read in pieces";
    }
    EXPECT_EQ(records::parse_index(index, kPieceBytes), entries);
}

TEST_F(StoreTest, ListOfAMissingOrDamagedIndexIsEmpty) {
    // A missing index and one whose only element lacks every field but id both list as empty, with
    // no error.
    EXPECT_TRUE(store.list().empty());
    write_text(store.root / "index.json", "[{\"id\":\"a\"}]");
    EXPECT_TRUE(store.list().empty());
}

TEST_F(StoreTest, ADamagedIndexIsKeptAsideBeforeTheNextWrite) {
    // The only record of where earlier entries lie must survive the write that follows it.
    const std::string damaged = "[{\"id\":\"a\"";
    // The damaged text lacks its closing brackets. The add must still succeed, writing an index
    // holding only the new entry.
    write_text(store.root / "index.json", damaged);
    fs::path item = write_file(tmp / "home/Library/Caches/App", 4096);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(store.list(), std::vector<Entry>{*e});

    // The damaged text is kept under a name starting "index.json.damaged-", with exactly one such
    // copy, holding the bytes as they were.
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
    // Seven days of quarantine: expires_at lies 7 × 86400 = 604800 seconds after quarantined_at.
    auto e = store.add(found, 7);
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_FALSE(fs::exists(item));
    // The id is twelve lowercase hexadecimal characters, and the item is stored as root/id/
    // followed by its file name.
    EXPECT_EQ(e->id.size(), 12u);
    EXPECT_EQ(e->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(e->original_path, item);
    EXPECT_EQ(e->stored_path, store.root / e->id / "App");
    EXPECT_EQ(fs::file_size(e->stored_path), 8192u);
    EXPECT_EQ(e->label, found.label);
    EXPECT_EQ(e->rule_id, found.rule_id);
    EXPECT_EQ(e->size_bytes, 4096u);  // the recorded size, not measured again
    EXPECT_EQ(e->expires_at - e->quarantined_at, 7 * 86400);
    // quarantined_at is the current time in seconds, allowed to be up to 5 seconds off.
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
    // An item of the irreplaceable class is refused before anything moves; the file is still in
    // place.
    auto r = store.add(item_at(item, RiskClass::irreplaceable), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "operação recusada por segurança: item Insubstituível");
    EXPECT_TRUE(fs::exists(item));

    // Each of these paths has no final file name to store the item under, so each is refused
    // without touching the disk.
    for (const char* p : {"/", "//", "///", "", "/tmp/..", "."}) {
        auto n = store.add(item_at(p), 30);
        ASSERT_FALSE(n) << p;
        EXPECT_EQ(n.error().text(), "operação recusada por segurança: caminho sem nome") << p;
    }
    // No entry folder and no index file exist after the refusals, so a refused add writes nothing.
    EXPECT_TRUE(entry_folders(store.root).empty());
    EXPECT_FALSE(fs::exists(store.root / "index.json"));
}

TEST_F(StoreTest, AddOfAMissingItemIsADiskErrorAndLeavesNoFolder) {
    auto r = store.add(item_at(tmp / "home/gone"), 30);
    ASSERT_FALSE(r);
    // The text of an operating-system error is its message followed by "(os error N)", here
    // ENOENT. No entry folder is left behind.
    EXPECT_EQ(r.error().text(), "erro de disco: No such file or directory (os error 2)");
    EXPECT_TRUE(entry_folders(store.root).empty());
}

TEST_F(StoreTest, AddAcrossVolumesIsRefusedWithNothingCopied) {
    struct stat a {
    }, b{};
    // Needs /dev/shm to exist on a device other than the temporary folder's; without that the test
    // is skipped.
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
    // The error is the CrossVolume alternative naming the item, and the file keeps its 4096 bytes
    // in place: nothing is copied.
    EXPECT_EQ(r.error(), (QError{QError::CrossVolume{other / "Cache"}}));
    EXPECT_EQ(r.error().text(), "a quarentena fica em outro volume que " +
                                    (other / "Cache").string() + "; não dá para mover sem copiar");
    EXPECT_EQ(fs::file_size(item), 4096u);
    EXPECT_TRUE(entry_folders(store.root).empty());
    EXPECT_TRUE(store.list().empty());
    fs::remove_all(other);
}

TEST_F(StoreTest, AddMovesTheItemBackWhenTheIndexCannotBeWritten) {
    fs::path item = write_file(tmp / "home/Library/Caches/App/data.bin", 4096);
    ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root)}));
    const std::string before = read_text(store.root / "index.json");
    // A folder named index.json.tmp makes creating the temporary index fail with EISDIR, after the
    // item has already moved.
    make_dir(store.root / "index.json.tmp");  // the temporary index cannot be created

    auto r = store.add(item_at(item.parent_path()), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "erro de disco: Is a directory (os error 21)");
    // The item is back at its place with its size, and the earlier index is unchanged.
    EXPECT_EQ(fs::file_size(item), 4096u);
    EXPECT_EQ(read_text(store.root / "index.json"), before);
    // Of the counted names, only index.json.tmp may remain, so the new entry's folder is gone as
    // well. The loop passes if nothing remains.
    for (const auto& n : entry_folders(store.root)) EXPECT_EQ(n, "index.json.tmp");
}

// ---- restore -----------------------------------------------------------------------------

TEST_F(StoreTest, RestoreRecreatesParentsAndDropsTheEntry) {
    fs::path item = write_file(tmp / "home/Library/Caches/App/blob", 512);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e);
    // Removing Library removes every parent folder of the item, and restore must create them
    // again.
    fs::remove_all(tmp / "home/Library");

    auto r = store.restore(e->id);
    ASSERT_TRUE(r) << r.error().text();
    // restore returns the original path, removes the entry folder and writes an index of "[]".
    EXPECT_EQ(*r, item);
    EXPECT_EQ(fs::file_size(item), 512u);
    EXPECT_FALSE(fs::exists(store.root / e->id));
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");

    // A second restore of the same id fails with NotFound naming the id.
    auto again = store.restore(e->id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "item " + e->id + " não encontrado na quarentena");
}

TEST_F(StoreTest, RestoreOverADanglingLinkIsRefusedAndTheEntryStays) {
    fs::path item = write_file(tmp / "home/Downloads/old.zip", 512);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e);
    // The item's place now holds a link to a missing target, which fs::exists reports as absent.
    // Restore must still refuse it and keep the link.
    make_symlink(tmp / "nowhere", item);

    auto r = store.restore(e->id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "já existe algo em " + item.string() + "; mova ou renomeie antes de restaurar");
    EXPECT_TRUE(fs::is_symlink(item));
    EXPECT_EQ(fs::file_size(e->stored_path), 512u);
    EXPECT_EQ(store.list(), std::vector<Entry>{*e});
}

TEST_F(StoreTest, RestoreOfARepeatedIdTakesTheFirstEntry) {
    Entry first = entry("aaaaaaaaaaaa", store.root);
    first.original_path = tmp / "home/one";
    first.stored_path = write_file(store.root / "aaaaaaaaaaaa/one", 10);
    // Two entries share an id. Their stored files sit in the same entry folder, so removing one
    // leaves the folder non-empty.
    Entry second = first;
    second.original_path = tmp / "home/two";
    second.stored_path = write_file(store.root / "aaaaaaaaaaaa/two", 20);
    ASSERT_TRUE(store.save({first, second}));

    auto r = store.restore("aaaaaaaaaaaa");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, tmp / "home/one");
    EXPECT_EQ(fs::file_size(tmp / "home/one"), 10u);
    EXPECT_FALSE(fs::exists(tmp / "home/two"));
    EXPECT_TRUE(fs::exists(second.stored_path));  // folder not empty: it stays
    EXPECT_EQ(store.list(), std::vector<Entry>{second});
}

// ---- purges ------------------------------------------------------------------------------

TEST_F(StoreTest, ZeroDaysExpireAtOnceAndPurgeCountsRecordedSizes) {
    fs::path a = write_file(tmp / "home/Library/Caches/A", 100000);
    fs::path b = write_file(tmp / "home/Library/Caches/B", 100);
    auto ea = store.add(item_at(a, RiskClass::regenerable, 700), 0);
    auto eb = store.add(item_at(b, RiskClass::recoverable, 55), 30);
    ASSERT_TRUE(ea && eb);
    // Zero days gives expires_at equal to quarantined_at.
    EXPECT_EQ(ea->expires_at, ea->quarantined_at);

    // purge_expired removes entries whose expires_at is at or before the time given: one second
    // early removes nothing, and at expires_at it removes A. The returned 700 is A's recorded
    // size, not its 100000 bytes on disk.
    EXPECT_EQ(store.purge_expired(ea->expires_at - 1), 0u);
    EXPECT_EQ(store.list().size(), 2u);
    EXPECT_EQ(store.purge_expired(ea->expires_at), 700u);
    EXPECT_FALSE(fs::exists(store.root / ea->id));
    EXPECT_EQ(store.list(), std::vector<Entry>{*eb});
    // purge_all sums recorded sizes, here 55, and leaves no entry folder and an index of "[]".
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

    // Ids match exactly, so upper case, an unknown id and an empty id purge nothing.
    EXPECT_EQ(store.purge_ids({"cccccccccccc", "AAAAAAAAAAAA", ""}), 0u);
    ::stat((store.root / "index.json").c_str(), &st_after);
    // A new inode shows the index was rewritten by writing a temporary file and renaming it over
    // index.json, even though its text did not change.
    EXPECT_NE(st_before.st_ino, st_after.st_ino);  // written again through the temporary file
    EXPECT_EQ(read_text(store.root / "index.json"), before);

    // With no index at all, a purge creates an empty one.
    fs::remove(store.root / "index.json");
    EXPECT_EQ(store.purge_ids({}), 0u);
    EXPECT_EQ(read_text(store.root / "index.json"), "[]");
}

TEST_F(StoreTest, PurgeDropsAnEntryWhoseFolderIsGoneWithoutCountingIt) {
    // Only aaaaaaaaaaaa has a folder. bbbbbbbbbbbb's entry is still dropped, and its 40 bytes are
    // not counted, so the total is 100.
    write_file(store.root / "aaaaaaaaaaaa/x", 10);
    ASSERT_TRUE(store.save(
        {entry("aaaaaaaaaaaa", store.root, 100), entry("bbbbbbbbbbbb", store.root, 40)}));
    EXPECT_EQ(store.purge_ids({"bbbbbbbbbbbb", "aaaaaaaaaaaa"}), 100u);
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
}

TEST_F(StoreTest, PurgeNeverFollowsLinksOutOfTheQuarantine) {
    fs::path outside = write_file(tmp / "elsewhere/keep/file", 10);
    // Entry aaaaaaaaaaaa holds a link to an outside folder, and entry bbbbbbbbbbbb's folder is
    // itself a link. Purging removes the links only: the file outside keeps its size, and the
    // sizes 3 + 4 = 7 are still counted.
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
    // The bad ids are "..", "", an absolute path (root / an absolute path gives that path alone),
    // and a path through the "up" link. Each makes the whole purge fail before anything is
    // removed: the index text and the good entry's item are unchanged.
    for (const std::string& bad :
         std::vector<std::string>{"..", "", (tmp / "data").string(), "up/precious"}) {
        ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root), entry(bad, store.root)}));
        const std::string before = read_text(store.root / "index.json");
        auto r = store.purge_all();
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "operação recusada por segurança: " +
                                        (store.root / bad).string() + " fora da quarentena")
            << bad;
        EXPECT_EQ(read_text(store.root / "index.json"), before) << bad;
        EXPECT_TRUE(fs::exists(good)) << bad;
        EXPECT_TRUE(fs::exists(outside)) << bad;
    }
}

// The 0555 and 0 modes would stop a plain recursive removal; the purge must still remove
// everything and count 5.
TEST_F(StoreTest, PurgeMakesTheUsersReadOnlyFoldersWritable) {
    // Trashed toolchain caches hold read-only folders; the purge must still finish.
    write_file(store.root / "aaaaaaaaaaaa/cache/pkg/mod/file.go", 10);
    write_file(store.root / "aaaaaaaaaaaa/cache/locked/inner", 10);
    ::chmod((store.root / "aaaaaaaaaaaa/cache/pkg/mod").c_str(), 0555);
    ::chmod((store.root / "aaaaaaaaaaaa/cache/pkg").c_str(), 0555);
    ::chmod((store.root / "aaaaaaaaaaaa/cache/locked").c_str(), 0);
    ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root, 5)}));
    auto r = store.purge_all();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, 5u);
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
}

TEST_F(StoreTest, PurgeGoesOnPastAFolderThatCannotBeRemovedAndKeepsExactlyThat) {
    // A process that ignores permission bits, such as one run as root, could remove the locked
    // folder anyway, so the test is skipped.
    if (!sorvane_test::permission_bits_apply()) {
        GTEST_SKIP() << "this process ignores permission bits; a removal cannot be made to fail";
    }
    for (const char* id : {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc", "dddddddddddd"}) {
        write_file(store.root / id / "x" / "y", 10);
    }
    // A folder of another user that this process may not change: its content cannot go.
    const fs::path locked = store.root / "bbbbbbbbbbbb/x";
    // The folder is set to mode 0555 and handed to another uid and gid. Its content then cannot be
    // removed by this process; the test is skipped where chown is not allowed.
    if (::chmod(locked.c_str(), 0555) != 0 || ::chown(locked.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot hand a folder to another user here";
    Entry a = entry("aaaaaaaaaaaa", store.root, 1);
    Entry b = entry("bbbbbbbbbbbb", store.root, 2);
    Entry c = entry("cccccccccccc", store.root, 4);
    Entry kept = entry("dddddddddddd", store.root, 8);
    // The index order is a, b, kept, c. The list that remains must keep b before kept in that
    // order.
    ASSERT_TRUE(store.save({a, b, kept, c}));

    auto r = store.purge_ids({"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"});
    // Ownership and mode are restored before any ASSERT can return, so the temporary folder can
    // still be removed whether the test passes or fails.
    const bool handed_back = ::chown(locked.c_str(), 0, 0) == 0;
    ::chmod(locked.c_str(), 0755);
    ASSERT_TRUE(handed_back);
    ASSERT_FALSE(r);
    // The purge removes a and c, keeps b listed with its folder restored, and reports the first
    // failure as EACCES.
    EXPECT_EQ(r.error().text(), "erro de disco: Permission denied (os error 13)");
    EXPECT_EQ(store.list(), (std::vector<Entry>{b, kept}));
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
    EXPECT_FALSE(fs::exists(store.root / "cccccccccccc"));
    EXPECT_TRUE(fs::exists(store.root / "bbbbbbbbbbbb/x/y"));  // back in its place, still listed
    EXPECT_TRUE(fs::exists(store.root / "dddddddddddd/x/y"));
}

// A tree deeper than the process may hold open handles is still removed.
TEST_F(StoreTest, PurgeRemovesTreesDeeperThanTheOpenFileLimit) {
    constexpr int kDepth = 400;
    write_file(store.root / "aaaaaaaaaaaa/top/file", 10);
    {
        // The chain is built through directory descriptors with mkdirat and openat. Only one
        // level's descriptor is open at a time, each level also holding a file "f".
        int fd = ::open((store.root / "aaaaaaaaaaaa/top").c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < kDepth; ++i) {
            ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
            ::close(file);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        ::close(fd);
    }
    ASSERT_TRUE(store.save({entry("aaaaaaaaaaaa", store.root, 9)}));
    // The open-file limit is lowered only in a child process. Its exit status carries the verdict,
    // since a failed assertion in the child would not reach the parent. _exit skips the teardown
    // the child inherited.
    const pid_t pid = sorvane_test::fork_alone();
    if (pid == 0) {
        // 64 descriptors against 400 levels: a removal that held one descriptor per level would
        // run out.
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        auto r = store.purge_all();
        ::_exit(r && *r == 9u ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A freshly opened store sees no entries, so the child's index change reached the disk.
    EXPECT_TRUE(reopen().list().empty());
    EXPECT_FALSE(fs::exists(store.root / "aaaaaaaaaaaa"));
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
    // A path counts as inside only when it lies strictly below the root, written without "." or
    // ".." steps, and reaches no linked folder on the way. A link named directly under the root is
    // inside; anything through it is not. The root itself, the root with a trailing slash and
    // relative paths are all refused.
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
            // Each refusal is the Refused alternative holding the path as given plus the fixed
            // suffix.
            EXPECT_EQ(r.error(), (QError{QError::Refused{c.p.string() + " fora da quarentena"}}));
        }
    }
}

TEST(QErrorText, DisplayTexts) {
    // Io errors show the system message with "(os error N)". Text that is not UTF-8 is shown with
    // the replacement character in place of the bad byte. Each other alternative embeds its path
    // or id in a fixed sentence.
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
    for (const auto& [err, text] : cases) EXPECT_EQ(err.text(), text);
}

TEST_F(StoreTest, AddRefusesAPathHoldingANulByte) {
    using namespace std::string_literals;
    fs::path real = write_file(tmp / "home/Library/Caches/a", 10);
    // A path holding a NUL byte is refused with the filesystem library's message. The file named
    // by the part before the NUL is left alone and no folder is made.
    auto r = store.add(item_at(fs::path((tmp / "home/Library/Caches/a").string() + "\0b"s)), 30);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "erro de disco: file name contained an unexpected NUL byte");
    EXPECT_TRUE(fs::exists(real));
    EXPECT_TRUE(entry_folders(store.root).empty());
}

// ---- acting on what was checked ----------------------------------------------------------

// The planner checked the item's real place; a parent folder swapped for a link afterwards
// leads the move nowhere: nothing outside is moved.
TEST_F(StoreTest, AddMovesNothingWhenAFolderOnTheCheckedWayBecameALink) {
    const fs::path item = write_file(home / ".Trash/old-project/file", 100);
    const fs::path checked = item.parent_path();
    const fs::path outside = write_file(tmp / "outside/old-project/file", 100).parent_path();
    // After the check the real .Trash is renamed and a link to an outside folder takes its name,
    // so the checked path now leads outside.
    fs::rename(home / ".Trash", home / ".Trash-real");
    make_symlink(tmp / "outside", home / ".Trash");

    // The third argument is the place the planner checked. The add fails with ENOTDIR, and neither
    // the outside copy nor the real one moves.
    auto e = store.add(item_at(checked), 30, checked);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "erro de disco: Not a directory (os error 20)");
    EXPECT_EQ(fs::file_size(outside / "file"), 100u);
    EXPECT_TRUE(fs::exists(home / ".Trash-real/old-project/file"));
    EXPECT_TRUE(reopen().list().empty());
    EXPECT_TRUE(entry_folders(store.root).empty());
    // No index entry, entry folder or record remains from the failed add.
    EXPECT_TRUE(record_ids(store.root).empty());
}

TEST_F(StoreTest, RestoreNeverFollowsALinkInTheOriginalPlacesParents) {
    const fs::path item = write_file(home / "Library/Caches/App/blob", 512);
    auto e = store.add(item_at(item.parent_path()), 30);
    ASSERT_TRUE(e);
    const fs::path outside = make_dir(tmp / "outside");
    fs::remove_all(home / "Library/Caches");
    // The item's parent Library/Caches is replaced by a link to an empty outside folder before the
    // restore.
    make_symlink(outside, home / "Library/Caches");

    auto r = store.restore(e->id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "operação recusada por segurança: " + (home / "Library/Caches/App").string() +
                  " passa por um link simbólico");
    // The refusal names the original path as passing through a link. The outside folder stays
    // empty and the item stays stored and listed.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(fs::file_size(e->stored_path / "blob"), 512u);
    EXPECT_EQ(store.list(), std::vector<Entry>{*e});
}

// A finding under a folder the home reaches through a link (~/Pictures kept in a synced folder)
// is checked and moved at its real place; undoing it brings it back there, as long as that place
// lies inside the home too.
TEST_F(StoreTest, RestoreBringsBackAnItemCleanedThroughALinkedFolderOfTheHome) {
    const fs::path real = write_file(home / "Sync/Pictures/Cat/Previews.lrdata/p", 512);
    make_symlink("Sync/Pictures", home / "Pictures");
    const fs::path as_scanned = home / "Pictures/Cat/Previews.lrdata";
    // The path as scanned runs through the Pictures link. The third argument gives the real
    // folder, and that real folder is what moves.
    auto e = store.add(item_at(as_scanned), 30, real.parent_path());
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_FALSE(fs::exists(real.parent_path()));

    auto r = store.restore(e->id);
    ASSERT_TRUE(r) << r.error().text();
    // restore returns the path as scanned, but the item reappears at the real place, and the
    // Pictures link stays a link.
    EXPECT_EQ(*r, as_scanned);
    EXPECT_EQ(fs::file_size(real), 512u);
    EXPECT_TRUE(fs::is_symlink(home / "Pictures"));
    EXPECT_TRUE(store.list().empty());

    // Something back at the real place is never replaced.
    auto again = store.add(item_at(as_scanned), 30, real.parent_path());
    ASSERT_TRUE(again);
    write_file(real, 7);
    auto refused = store.restore(again->id);
    ASSERT_FALSE(refused);
    // A file put back at the real place makes the restore fail with AlreadyExists naming the
    // scanned path. The file keeps its 7 bytes and the entry stays listed.
    EXPECT_EQ(refused.error(), QError{QError::AlreadyExists{as_scanned}});
    EXPECT_EQ(fs::file_size(real), 7u);
    EXPECT_EQ(store.list(), std::vector<Entry>{*again});
}

// An edited index may name a stored path outside the quarantine, or an original place outside
// the home or inside the store's own folder (into ".removing" it would be deleted at the next
// open, into ".records" or beside the entries it would be taken for the store's own). Each
// restore is refused, nothing is moved or made, and the entry stays listed with its item.
TEST_F(StoreTest, RestoreRefusesWhatAnEditedIndexLeadsAstray) {
    // The store's data folder is placed inside the home, so original paths inside the quarantine
    // are also inside the home. That way those cases test only the "inside the store" refusal.
    const fs::path data = home / "Library/Application Support/Sorvane";
    const Store own = *Store::open(data, home);
    const fs::path secret = write_file(tmp / "elsewhere/secret", 10);
    make_symlink(tmp / "elsewhere", own.root / "linked");
    const fs::path item = write_file(own.root / "aaaaaaaaaaaa/x", 10);
    const fs::path back_home = home / "restored";
    const std::string outside_store = " fora da quarentena";
    const std::string outside_home = " fora da sua pasta pessoal";
    const std::string inside_store = " fica dentro da quarentena";
    struct Case {
        fs::path stored;
        fs::path original;
        std::string reason;  // after the path the text names
    };
    // A bad stored path is named in the refusal with the "outside the quarantine" text. A bad
    // original path is named with either the "outside the home" or the "inside the quarantine"
    // text.
    const std::vector<Case> cases = {
        {secret, back_home, outside_store},
        {own.root / "x/../../../../../../elsewhere/secret", back_home, outside_store},
        {own.root / "linked/secret", back_home, outside_store},
        {own.root, back_home, outside_store},
        {item, tmp / "elsewhere/x", outside_home},
        {item, home / "../elsewhere/x", outside_home},
        {item, home, outside_home},
        {item, "relative/x", outside_home},
        {item, own.root / ".removing/x", inside_store},
        {item, own.root / ".records/bbbbbbbbbbbb.json", inside_store},
        {item, own.root / "bbbbbbbbbbbb", inside_store},
        {item, own.root / "new/x", inside_store},
    };
    for (const Case& c : cases) {
        Entry edited = entry("aaaaaaaaaaaa", own.root);
        edited.stored_path = c.stored;
        edited.original_path = c.original;
        ASSERT_TRUE(own.save({edited}));
        // Whether the original place existed before the restore is recorded so the refusal can be
        // shown to have made nothing there.
        const bool was_there = fs::exists(c.original);
        const fs::path named = c.reason == outside_store ? c.stored : c.original;

        auto r = own.restore("aaaaaaaaaaaa");
        ASSERT_FALSE(r) << c.stored << " -> " << c.original;
        EXPECT_EQ(r.error().text(),
                  "operação recusada por segurança: " + named.string() + c.reason);
        EXPECT_EQ(fs::exists(c.original), was_there) << c.original;
        EXPECT_EQ(fs::file_size(secret), 10u);
        EXPECT_EQ(fs::file_size(item), 10u);
        // A fresh open runs whatever open does to the folders, and the edited entry must still be
        // listed afterwards, with its item intact.
        ASSERT_TRUE(Store::open(data, home));
        EXPECT_EQ(own.list(), std::vector<Entry>{edited});
    }
}

// ---- nothing stranded ----------------------------------------------------------------------

TEST_F(StoreTest, EveryEntryHasARecordWrittenBeforeItsItemMoved) {
    const fs::path a = write_file(home / "Library/Caches/A", 10);
    const fs::path b = write_file(home / "Library/Caches/B", 10);
    // add_all returns one result per item, in the order given.
    auto results = store.add_all({item_at(a), item_at(b)}, 30);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0] && results[1]);
    std::vector<std::string> ids = {results[0]->id, results[1]->id};
    std::sort(ids.begin(), ids.end());
    // Each added entry has its own file .records/<id>.json, and it reads back with the same paths
    // as the entry.
    EXPECT_EQ(record_ids(store.root), ids);
    auto record = sc::quarantine::records::parse_record(
        read_text(store.root / ".records" / (results[0]->id + ".json")));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->original_path, a);
    EXPECT_EQ(record->stored_path, results[0]->stored_path);

    // A restore and a purge take their records with them.
    ASSERT_TRUE(store.restore(results[0]->id));
    // A restore and then a purge leave no record files at all.
    ASSERT_TRUE(store.purge_all());
    EXPECT_TRUE(record_ids(store.root).empty());
}

TEST_F(StoreTest, OpeningListsAgainEveryEntryALostOrDamagedIndexLacked) {
    struct Case {
        const char* what;
        std::string index;  // "-": no index at all
        bool kept_aside;
    };
    // "-" stands for deleting the index. Every other text is written over the index, and the
    // damaged ones are expected to be set aside.
    const Case cases[] = {
        {"lost", "-", false},
        {"empty", "", true},
        {"truncated", "[\n  {\n    \"id\": \"", true},
        {"not an index", "{}", true},
    };
    for (const Case& c : cases) {
        TempDir t;
        const fs::path h = make_dir(t / "home");
        Store s = *Store::open(t / "data", h);
        std::vector<Entry> added;
        for (const char* name : {"A", "B", "C"}) {
            // Three entries are added with their records before the index is lost or damaged.
            auto e = s.add(item_at(write_file(h / "Library/Caches" / name, 10)), 30);
            ASSERT_TRUE(e);
            added.push_back(*e);
        }
        if (std::string(c.index) == "-") {
            fs::remove(s.root / "index.json");
        } else {
            write_text(s.root / "index.json", c.index);
        }
        // A fresh open rebuilds the list from the records, in the order the entries were added.
        const std::vector<Entry> listed = Store::open(t / "data", h)->list();
        EXPECT_EQ(listed, added) << c.what;
        std::size_t aside = 0;
        for (const auto& de : fs::directory_iterator(s.root)) {
            if (de.path().filename().string().starts_with("index.json.damaged-")) {
                ++aside;
                // A damaged index is kept aside once, with its exact text. A missing index sets
                // nothing aside.
                EXPECT_EQ(read_text(de.path()), c.index) << c.what;
            }
        }
        EXPECT_EQ(aside, c.kept_aside ? 1u : 0u) << c.what;
        // Listed again means restorable again.
        auto r = Store::open(t / "data", h)->restore(added[1].id);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_TRUE(fs::exists(h / "Library/Caches/B")) << c.what;
    }
}

TEST_F(StoreTest, AnIndexThatIsNotARegularFileIsKeptAsideWithoutWaiting) {
    const fs::path item = write_file(home / "Library/Caches/A", 10);
    auto e = store.add(item_at(item), 30);
    ASSERT_TRUE(e);
    fs::remove(store.root / "index.json");
    // A FIFO takes the index's name. Opening a FIFO for reading blocks until some writer opens it,
    // and here none ever does.
    ASSERT_EQ(::mkfifo((store.root / "index.json").c_str(), 0644), 0);
    const pid_t pid = sorvane_test::fork_alone();
    if (pid == 0) {
        ::alarm(10);
        auto s = Store::open(tmp / "data", home);
        ::_exit(s && s->list() == std::vector<Entry>{*e} ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reopen().list(), std::vector<Entry>{*e});
}

TEST_F(StoreTest, OpeningDropsRecordsOfItemsThatNeverMovedOrWentBack) {
    // A record written just before a move that never happened: the item is still in its place.
    const fs::path item = write_file(home / "Library/Caches/A", 10);
    Entry never = entry("aaaaaaaaaaaa", store.root);
    never.original_path = item;
    never.stored_path = store.root / "aaaaaaaaaaaa/A";
    make_dir(store.root / "aaaaaaaaaaaa");
    // The record names an item that is still at its original place and a stored path that does not
    // exist, next to an empty entry folder.
    write_text(store.root / ".records/aaaaaaaaaaaa.json",
               *sc::quarantine::records::record_text(never));
    // A record left by a restore that put its item back but had no time to drop it.
    Entry back = never;
    back.id = "bbbbbbbbbbbb";
    back.stored_path = store.root / "bbbbbbbbbbbb/A";
    // Same original path and a missing stored path: the record of an item that has already gone
    // back.
    write_text(store.root / ".records/bbbbbbbbbbbb.json",
               *sc::quarantine::records::record_text(back));

    // At open both records are dropped, the empty entry folder is removed, and the item is not
    // touched.
    EXPECT_TRUE(reopen().list().empty());
    EXPECT_TRUE(record_ids(store.root).empty());
    EXPECT_TRUE(entry_folders(store.root).empty());
    EXPECT_EQ(fs::file_size(item), 10u);
}

// This process opens a store it left in order without looking through it again; what another
// copy of the program left when it stopped halfway, right after that, is still put right.
TEST_F(StoreTest, WhatAnotherCopyLeftIsPutRightAfterThisOneLeftTheStoreInOrder) {
    auto a = store.add(item_at(write_file(home / "Library/Caches/A", 10)), 30);
    ASSERT_TRUE(a);
    // This reopen leaves the store in order before the other copy's leftovers are created.
    ASSERT_EQ(reopen().list(), std::vector<Entry>{*a});

    // The other copy moved B in and stopped before its index was written...
    const fs::path b_item = write_file(home / "Library/Caches/B", 10);
    Entry b = entry("cccccccccccc", store.root);
    b.original_path = b_item;
    b.stored_path = store.root / "cccccccccccc/B";
    // A record is written before B moves, matching the order add uses, but no index entry is made
    // for B.
    write_text(store.root / ".records/cccccccccccc.json", *sc::quarantine::records::record_text(b));
    make_dir(store.root / "cccccccccccc");
    fs::rename(b_item, b.stored_path);
    // ...and had moved A's folder aside for a purge.
    fs::rename(store.root / a->id, store.root / ".removing" / (a->id + "-1"));

    // Open lists B from its record, empties ".removing", and drops A's record, since A's folder is
    // gone.
    EXPECT_EQ(reopen().list(), std::vector<Entry>{b});
    EXPECT_TRUE(fs::is_empty(store.root / ".removing"));
    EXPECT_EQ(record_ids(store.root), std::vector<std::string>{"cccccccccccc"});
}

TEST_F(StoreTest, LeftoversOfAnInterruptedPurgeGoAtTheNextOpen) {
    // A leftover nested several folders deep under ".removing" is deleted completely at open.
    write_file(store.root / ".removing/aaaaaaaaaaaa-1/deep/er/file", 10);
    reopen();
    EXPECT_TRUE(fs::is_empty(store.root / ".removing"));
}

TEST_F(StoreTest, EntriesListedWithoutARecordGetOneAtOpen) {
    Entry old = entry("aaaaaaaaaaaa", store.root);
    old.stored_path = write_file(store.root / "aaaaaaaaaaaa/x", 10);
    ASSERT_TRUE(store.save({old}));
    // save writes only the index, so this entry starts with no record.
    EXPECT_TRUE(record_ids(store.root).empty());
    reopen();
    // Opening the store writes the missing record for the listed entry.
    EXPECT_EQ(record_ids(store.root), std::vector<std::string>{"aaaaaaaaaaaa"});
}

// Ids of every length, short and long, are found among the listed ones at open: each entry gets
// one record, and an entry whose record is there is never listed a second time from it.
TEST_F(StoreTest, OpeningFindsListedIdsOfEveryLength) {
    std::vector<Entry> listed;
    for (const std::size_t length : {1, 12, 22, 23, 24, 40, 200}) {
        // Each id is length − 1 'a' characters followed by the last digit of its length, e.g. 12
        // gives "aaaaaaaaaaa2". That keeps the seven ids distinct.
        Entry e =
            entry(std::string(length - 1, 'a') + static_cast<char>('0' + length % 10), store.root);
        write_file(e.stored_path, 10);
        listed.push_back(e);
    }
    ASSERT_TRUE(store.save(listed));
    std::vector<std::string> ids;
    for (const Entry& e : listed) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());

    // Reopening lists each entry once, in saved order, with exactly one record per id.
    EXPECT_EQ(reopen().list(), listed);
    EXPECT_EQ(record_ids(store.root), ids);
    // An empty folder of no entry makes the next opening look through the store again, now
    // with a record beside every entry.
    make_dir(store.root / "bbbbbbbbbbbb");
    EXPECT_EQ(reopen().list(), listed);
    EXPECT_EQ(record_ids(store.root), ids);
    // After the second open the empty folder is gone, leaving one folder per listed entry.
    EXPECT_EQ(entry_folders(store.root).size(), listed.size());
}

// ---- stopping ------------------------------------------------------------------------------

TEST_F(StoreTest, AStopRequestedBeforehandMovesAndRemovesNothing) {
    const fs::path a = write_file(home / "Library/Caches/A", 10);
    auto e = store.add(item_at(a), 30);
    ASSERT_TRUE(e);
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped when this second store is opened on the same folders.
    Store stopped = *Store::open(tmp / "data", home, stop.get_token());
    const fs::path b = write_file(home / "Library/Caches/B", 10);
    // With the stop already requested, add_all returns no results at all rather than failures, and
    // B stays where it was.
    EXPECT_TRUE(stopped.add_all({item_at(b)}, 30).empty());
    EXPECT_TRUE(fs::exists(b));
    // purge_all reports 0 and leaves the earlier entry listed with its stored item.
    EXPECT_EQ(stopped.purge_all(), 0u);
    EXPECT_EQ(stopped.list(), std::vector<Entry>{*e});
    EXPECT_TRUE(fs::exists(e->stored_path));
}

}  // namespace

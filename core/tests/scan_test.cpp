// The scan pipeline: filters, merges, orders and totals, on fixture homes with small catalogs.
#include "sorvane_core/scan.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "scan_steps.hpp"
#include "sorvane_core/disk.hpp"

namespace fs = std::filesystem;
namespace scan = sorvane_core::scan;
namespace catalog = sorvane_core::catalog;
namespace health = sorvane_core::health;
using sorvane_core::Env;
using sorvane_core::FoundItem;
using sorvane_core::RiskClass;
using sorvane_core::ScanReport;
using sorvane_test::paths_of;
using sorvane_test::set_mtime_offset;
using sorvane_test::write_file;

namespace {

constexpr std::int64_t kDay = 86'400;
const fs::path kPlutil = sorvane_test::plutil_stand_in();

catalog::Rule rule(std::string id, RiskClass cls, catalog::Kind kind) {
    catalog::Rule r;
    r.id = id;
    r.app = "App " + id;
    r.label = "Label " + id;
    r.description = "Desc " + id;
    r.cls = cls;
    r.kind = std::move(kind);
    return r;
}

class ScanTest : public ::testing::Test {
  protected:
    scan::ScanOptions opts(bool with_health) const {
        scan::ScanOptions o;
        o.stale_days = 90;
        o.measure_protected = false;
        o.include_health = with_health;
        o.health.plutil = kPlutil;
        o.health.volume_usage = [](const fs::path&) {
            return std::optional<sorvane_core::disk::VolumeUsage>{
                {1'000'000'000'000ULL, 500'000'000'000ULL}};
        };
        return o;
    }
    ScanReport run(const catalog::Catalog& cat, bool with_health = false) {
        return scan::scan_with(env_, settings_, opts(with_health), cat);
    }

    sorvane_test::TempDir tmp_;
    fs::path home_ = tmp_.path();
    Env env_ = Env::for_home(home_);
    sorvane_core::settings::Settings settings_;
};

TEST_F(ScanTest, NothingFoundGivesAnEmptyReport) {
    const auto before = std::chrono::system_clock::now();
    const auto r = scan::scan(env_, settings_, opts(false));
    EXPECT_TRUE(r.items.empty());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(r.totals, sorvane_core::Totals{});
    const auto secs = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(r.scanned_at, secs(before));
    EXPECT_LE(r.scanned_at, secs(std::chrono::system_clock::now()));
}

TEST_F(ScanTest, ProtectedFoldersRemoveOverlappingRuleFindingsOnly) {
    const fs::path caches = home_ / "Library/Caches";
    write_file(caches / "Foo/a", 8192);
    write_file(caches / "Foobar/a", 8192);
    write_file(caches / "Other/a", 8192);
    const catalog::Catalog cat{{
        rule("whole", RiskClass::regenerable, catalog::Paths{{"~/Library/Caches"}}),
        rule("children", RiskClass::recoverable, catalog::ChildrenOf{"~/Library/Caches", 0, {}}),
    }};
    settings_.protected_dirs = {caches / "Foo"};
    // A stale project inside a protected folder stays.
    set_mtime_offset(write_file(caches / "Foo/Proj/p.aep", 4096), -100 * kDay);
    settings_.protected_dirs.push_back(home_ / "Documents");
    set_mtime_offset(write_file(home_ / "Documents/Film/f.prproj", 4096), -100 * kDay);

    const auto r = run(cat);
    std::vector<fs::path> got = paths_of(r.items);
    std::sort(got.begin(), got.end());
    std::vector<fs::path> want = {caches / "Foo/Proj", caches / "Foobar", caches / "Other",
                                  home_ / "Documents/Film"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// The protected folders are resolved once per scan, as the cleanup planner resolves them: one
// given through a link protects what the link leads to, in the filter, the totals and the stale
// search alike; a relative entry is ignored (it stays in the settings file).
TEST_F(ScanTest, ProtectedFoldersAreResolvedOnceAndRelativeEntriesIgnored) {
    const fs::path caches = home_ / "Library/Caches";
    write_file(caches / "Foo/a", 8192);
    write_file(caches / "Bar/a", 8192);
    const fs::path shoot = home_ / "Pictures/Shoot";
    const std::uint64_t raw = sorvane_test::allocated_size(write_file(shoot / "a.CR2", 16384));
    const fs::path edit = write_file(shoot / "edit.xcf", 4096);  // a protected format too
    set_mtime_offset(edit, -100 * kDay);
    set_mtime_offset(write_file(caches / "Bar/Job/job.aep", 4096), -100 * kDay);
    sorvane_test::make_symlink(caches / "Foo", home_ / "cache-link");
    sorvane_test::make_symlink(shoot, home_ / "shoot-link");
    const catalog::Catalog cat{{
        rule("children", RiskClass::regenerable, catalog::ChildrenOf{"~/Library/Caches", 0, {}}),
    }};
    settings_.protected_dirs = {home_ / "cache-link", home_ / "shoot-link", "Library/Caches/Bar"};
    auto o = opts(false);
    o.measure_protected = true;

    // The relative entry would name a folder from the working folder of the process.
    const fs::path cwd = fs::current_path();
    fs::current_path(home_);
    const auto r = scan::scan_with(env_, settings_, o, cat);
    fs::current_path(cwd);

    // The cache behind the link is dropped; the stale project comes once, by the path the
    // Pictures walk gives it (the protected folder is a root: its project files are the item);
    // nothing comes from the relative entry.
    EXPECT_EQ(paths_of(r.items), (std::vector<fs::path>{caches / "Bar", edit}));
    EXPECT_EQ(r.totals.regenerable_bytes, sorvane_test::tree_allocated_size(caches / "Bar"));
    // Counted once, although two roots reach the folder.
    EXPECT_EQ(r.totals.protected_bytes, raw + sorvane_test::allocated_size(edit));
}

TEST_F(ScanTest, NestedFindingsOfOneClassCollapse) {
    write_file(home_ / "Movies/CacheClip/x/a", 8192);
    write_file(home_ / "Movies/CacheClip/b", 8192);
    auto cat = catalog::Catalog{{
        rule("inner", RiskClass::regenerable, catalog::Paths{{"~/Movies/CacheClip/x"}}),
        rule("outer", RiskClass::regenerable, catalog::Paths{{"~/Movies/CacheClip"}}),
        rule("again", RiskClass::regenerable, catalog::Paths{{"~/Movies/CacheClip/"}}),
    }};
    auto r = run(cat);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].rule_id, "outer");  // same path twice: the earlier rule's item stays

    cat.rules[0].cls = RiskClass::recoverable;
    r = run(cat);
    EXPECT_EQ(paths_of(r.items),
              (std::vector<fs::path>{home_ / "Movies/CacheClip", home_ / "Movies/CacheClip/x"}));
}

TEST(DropNested, KeepsTheShallowestOfEachClassInDepthOrder) {
    auto item = [](const char* path, RiskClass cls) {
        FoundItem i;
        i.path = path;
        i.cls = cls;
        i.label = path;
        return i;
    };
    const auto reg = RiskClass::regenerable;
    const auto rec = RiskClass::recoverable;
    const auto out = scan::drop_nested({
        item("/h/a/b/c", reg),                       // under /h/a/b: dropped
        item("/h/a/bc", reg),                        // a sibling name, not nested
        item("/h/a/b", reg), item("/h/a/b/x", rec),  // another class: stays
        item("/h/a/b/", reg),                        // the same path: dropped
        item("/h/z", rec), item("/h/z/y", rec),      // dropped
    });
    std::vector<std::string> labels;
    for (const auto& i : out) labels.push_back(i.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"/h/z", "/h/a/bc", "/h/a/b", "/h/a/b/x"}));
}

TEST_F(ScanTest, ZeroSizedRuleFindingsAreDroppedButFixItemsStay) {
    sorvane_test::make_dir(home_ / "EmptyCache");
    write_file(home_ / "Library/Preferences/com.empty.plist", 0);  // damaged: empty
    const catalog::Catalog cat{{
        rule("empty", RiskClass::regenerable, catalog::Paths{{"~/EmptyCache"}}),
    }};
    const auto r = run(cat, true);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].rule_id, "fix-corrupt-preference");
    EXPECT_EQ(r.items[0].size_bytes, 0u);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].id, r.items[0].id);
}

TEST_F(ScanTest, FixItemInsideAProtectedFolderIsLeftOutWhileItsIssueStays) {
    write_file(home_ / "Library/Preferences/com.bad.plist", 4096);  // not a property list
    settings_.protected_dirs = {home_ / "Library/Preferences"};
    const auto r = run(catalog::Catalog{}, true);
    EXPECT_TRUE(r.items.empty());
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_TRUE(r.issues[0].fixable);
}

// Equal sizes: shallower first; at equal depth rule findings in catalog order, then the stale
// projects; the fix items last. The largest item comes first.
TEST_F(ScanTest, SizeOrderIsStable) {
    write_file(home_ / "big", 8192);
    write_file(home_ / "c", 4096);
    write_file(home_ / "x/a1", 4096);
    write_file(home_ / "x/b1", 4096);
    set_mtime_offset(write_file(home_ / "Movies/P/p.prproj", 4096), -100 * kDay);
    write_file(home_ / "Library/Preferences/x.plist", 4096);  // damaged
    const catalog::Catalog cat{{
        rule("b", RiskClass::regenerable, catalog::Paths{{"~/x/b1"}}),
        rule("a", RiskClass::recoverable, catalog::Paths{{"~/x/a1"}}),
        rule("c", RiskClass::regenerable, catalog::Paths{{"~/c"}}),
        rule("big", RiskClass::recoverable, catalog::Paths{{"~/big"}}),
    }};
    const auto r = run(cat, true);
    EXPECT_EQ(paths_of(r.items),
              (std::vector<fs::path>{home_ / "big", home_ / "c", home_ / "x/b1", home_ / "x/a1",
                                     home_ / "Movies/P", home_ / "Library/Preferences/x.plist"}));
    // Totals: regenerable c + b1; recoverable big + a1 + the fix item; stale projects in neither.
    EXPECT_EQ(r.totals.regenerable_bytes, 2u * 4096);
    EXPECT_EQ(r.totals.recoverable_bytes, 8192u + 4096u + 4096u);
    EXPECT_EQ(r.totals.protected_bytes, 0u);
}

TEST_F(ScanTest, WarningsFollowCatalogOrder) {
    write_file(home_ / "one", 10);
    write_file(home_ / "two", 10);
    const catalog::Catalog cat{{
        rule("r2", RiskClass::regenerable, catalog::ChildrenOf{"~/two", 0, {}}),
        rule("none", RiskClass::regenerable, catalog::ChildrenOf{"~/missing", 0, {}}),
        rule("r1", RiskClass::regenerable, catalog::ChildrenOf{"~/one", 0, {}}),
    }};
    const auto r = run(cat);
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_TRUE(r.warnings[0].starts_with("Sem acesso a " + (home_ / "two").native() + " ("));
    EXPECT_TRUE(r.warnings[1].starts_with("Sem acesso a " + (home_ / "one").native() + " ("));
}

TEST_F(ScanTest, ProtectedTotalOnlyWhenAsked) {
    const fs::path raw = write_file(home_ / "Pictures/a.nef", 16384);
    auto o = opts(false);
    EXPECT_EQ(scan::scan(env_, settings_, o).totals.protected_bytes, 0u);
    o.measure_protected = true;
    EXPECT_EQ(scan::scan(env_, settings_, o).totals.protected_bytes,
              sorvane_test::allocated_size(raw));
}

// Names are shown with replacement characters where their bytes are not UTF-8, so two names
// that differ only there read alike; each finding still has an id of its own.
TEST_F(ScanTest, NamesThatDifferOnlyInBytesThatAreNotUtf8HaveIdsOfTheirOwn) {
    write_file(home_ / ".Trash" / "cut\xff.mov", 4096);
    write_file(home_ / ".Trash" / "cut\xfe.mov", 4096);
    set_mtime_offset(write_file(home_ / "Documents" / "Tese\xff" / "t.blend", 4096), -200 * kDay);
    set_mtime_offset(write_file(home_ / "Documents" / "Tese\xfe" / "t.blend", 4096), -200 * kDay);
    const ScanReport report = scan::scan(env_, settings_, opts(false));
    for (const char* rule_id : {"trash", "stale-project"}) {
        std::vector<const FoundItem*> found;
        for (const FoundItem& item : report.items)
            if (item.rule_id == rule_id) found.push_back(&item);
        ASSERT_EQ(found.size(), 2u) << rule_id;
        EXPECT_EQ(found[0]->label, found[1]->label) << rule_id;
        EXPECT_NE(found[0]->id, found[1]->id) << rule_id;
    }
}

// A home with something for every built-in rule, the stale search and the health check.
TEST_F(ScanTest, TwoScansOfAnUnchangedTreeAgree) {
    write_file(home_ / "Library/Application Support/Adobe/Common/Media Cache Files/m", 65536);
    write_file(home_ / "Library/Caches/Adobe Camera Raw 2/c", 8192);
    write_file(home_ / "Movies/CacheClip/c", 8192);
    write_file(home_ / "Movies/Lib.fcpbundle/Ev/Render Files/r", 8192);
    write_file(home_ / "Pictures/Cat Previews.lrdata/p", 8192);
    write_file(home_ / "Library/Caches/com.app.big/c", 51 * 1024 * 1024);
    write_file(home_ / "Library/Logs/l", 4096);
    write_file(home_ / ".Trash/old.zip", 4096);
    set_mtime_offset(write_file(home_ / "Downloads/setup.dmg", 101 * 1024 * 1024), -100 * kDay);
    set_mtime_offset(write_file(home_ / "Documents/Tese/t.blend", 4096), -200 * kDay);
    write_file(home_ / "Library/Preferences/com.bad.plist", 4096);
    for (int i = 0; i < 3; ++i) {
        write_file(home_ / "Library/Logs/DiagnosticReports" /
                       ("Editor-2025-0" + std::to_string(i + 1) + "-01.ips"),
                   10);
    }
    auto o = opts(true);
    o.measure_protected = true;
    auto a = scan::scan(env_, settings_, o);
    auto b = scan::scan(env_, settings_, o);
    EXPECT_EQ(a.items.size(), 11u);
    EXPECT_EQ(a.issues.size(), 2u);
    EXPECT_GT(a.totals.regenerable_bytes, 0u);
    EXPECT_GT(a.totals.recoverable_bytes, 0u);
    EXPECT_GT(a.totals.protected_bytes, 0u);
    a.scanned_at = b.scanned_at = 0;
    a.took_ms = b.took_ms = 0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(to_json(a).dump(), to_json(b).dump());
}

}  // namespace

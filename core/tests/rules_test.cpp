// The five rule kinds on small fixture homes, with rules built directly.
#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "scan_steps.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/scan.hpp"

namespace fs = std::filesystem;
namespace scan = sorvane_core::scan;
namespace catalog = sorvane_core::catalog;
using sorvane_core::Env;
using sorvane_core::FoundItem;
using sorvane_core::RiskClass;
using sorvane_test::paths_of;
using sorvane_test::write_file;

namespace {

// Seconds in one day, used to shift file times by whole days.
constexpr std::int64_t kDay = 86'400;

// Builds a rule with fixed metadata around the given kind, so each test sets only the kind and the
// label. MkItemFillsEveryFieldFromTheRule checks that these values reach the found item.
catalog::Rule make_rule(catalog::Kind kind, std::string label = "Rótulo") {
    catalog::Rule r;
    r.id = "test-rule";
    r.app = "Aplicativo";
    r.label = std::move(label);
    r.description = "Descrição.";
    r.cls = RiskClass::regenerable;
    // These names come back as the item's requires_closed list, in the same order.
    r.processes = {"Proc A", "Proc B"};
    r.kind = std::move(kind);
    return r;
}

// Collects labels in result order, so a comparison also checks how the results are ordered.
std::vector<std::string> labels_of(const std::vector<FoundItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
}

// The folder's entry names in the order the system lists them.
std::vector<std::string> listing(const fs::path& dir) {
    // readdir order depends on the file system, so tests build their expected order from this
    // listing instead of assuming alphabetical order.
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) {
        // "." and ".." are dropped, so the list holds only real entries, the same set the scan can
        // report.
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            out.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    return out;
}

// Each test gets a fresh temporary home. Members initialize in declaration order: tmp_ must stay
// first, home_ reads its path, and env_ is built from home_. Reordering them would read a member
// that is not yet built.
class RulesTest : public ::testing::Test {
  protected:
    sorvane_test::TempDir tmp_;
    fs::path home_ = tmp_.path();
    Env env_ = Env::for_home(home_);
};

TEST_F(RulesTest, MkItemFillsEveryFieldFromTheRule) {
    // The 0xff byte makes the name invalid UTF-8, so the path's bytes and its displayed text
    // differ.
    const fs::path p = write_file(home_ / "x" / "bad\xff.bin", 100);
    // Three days and five seconds back. Age counts whole days, so age_days reads 3, not 4.
    sorvane_test::set_mtime_offset(p, -3 * kDay - 5);
    const auto rule = make_rule(catalog::Paths{});
    // Label and size are taken from the arguments, not from the rule or the disk: 4096 here,
    // though the file holds 100 bytes.
    const FoundItem item = scan::mk_item(rule, p, "Rótulo dado", 4096);
    // The id digests the path's own bytes, not the text shown for them.
    EXPECT_EQ(item.id, sorvane_core::disk::short_hash("test-rule|" + p.native()));
    EXPECT_EQ(item.rule_id, "test-rule");
    EXPECT_EQ(item.app, "Aplicativo");
    EXPECT_EQ(item.label, "Rótulo dado");
    EXPECT_EQ(item.description, "Descrição.");
    EXPECT_EQ(item.cls, RiskClass::regenerable);
    EXPECT_EQ(item.path, p);
    EXPECT_EQ(item.size_bytes, 4096u);
    EXPECT_EQ(item.age_days, std::optional<std::uint64_t>(3));
    EXPECT_EQ(item.requires_closed, (std::vector<std::string>{"Proc A", "Proc B"}));
    // A different label and size give the same id, so the id depends only on the rule id and the
    // path.
    EXPECT_EQ(scan::mk_item(rule, p, "x", 1).id, item.id);
}

TEST(ScanNames, NameOfAndEndsWithCi) {
    EXPECT_EQ(scan::name_of("/Users/u/Movies/Film.fcpbundle"), "Film.fcpbundle");
    // A trailing slash is ignored and the folder's own name comes back. "/" and a path ending in
    // ".." are returned whole, and an empty path stays empty.
    EXPECT_EQ(scan::name_of("/Users/u/Movies/"), "Movies");
    EXPECT_EQ(scan::name_of("/"), "/");
    EXPECT_EQ(scan::name_of("/a/.."), "/a/..");
    EXPECT_EQ(scan::name_of(""), "");
    // The invalid byte is shown as the UTF-8 replacement character.
    EXPECT_EQ(scan::name_of("/a/b\xff"), "b\xef\xbf\xbd");

    struct Case {
        const char* text;
        const char* suffix;
        bool want;
    };
    // Matching ignores letter case, accented letters included. An empty suffix matches any text,
    // and a text shorter than the suffix never matches.
    for (const Case& c : std::vector<Case>{{"Filme.FCPBUNDLE", ".fcpbundle", true},
                                           {"fcpbundle", ".fcpbundle", false},
                                           {"Cat Previews.lrdata", "previews.LRDATA", true},
                                           {"ÁUDIO", "áudio", true},
                                           {"x", "", true},
                                           {"", "a", false}}) {
        EXPECT_EQ(scan::ends_with_ci(c.text, c.suffix), c.want) << c.text << " / " << c.suffix;
    }
}

TEST_F(RulesTest, PathsKind) {
    // The folder holds 40960 + 8192 = 49152 bytes, the size expected for the first item below.
    write_file(home_ / "Library/Caches/Big/a", 40960);
    write_file(home_ / "Library/Caches/Big/b", 8192);
    const fs::path file = write_file(home_ / "single.log", 12288);
    sorvane_test::make_symlink(home_ / "Library/Caches/Big", home_ / "link");
    // Items follow the order of this list. ~/missing yields neither an item nor a warning, and
    // ~/link is reported as its own entry.
    const auto rule =
        make_rule(catalog::Paths{{"~/Library/Caches/Big", "~/missing", "~/link", "~/single.log"}});

    const auto out = scan::run_rule(env_, rule);
    EXPECT_TRUE(out.warnings.empty());
    ASSERT_EQ(paths_of(out.items),
              (std::vector<fs::path>{home_ / "Library/Caches/Big", home_ / "link", file}));
    EXPECT_EQ(out.items[0].size_bytes, 49152u);
    EXPECT_EQ(out.items[0].label, "Rótulo");
    EXPECT_EQ(out.items[1].size_bytes, 0u);  // a link counts 0, dropped later by the pipeline
    // A single file is measured by its allocated size, which can differ from the 12288 bytes
    // written.
    EXPECT_EQ(out.items[2].size_bytes, sorvane_test::allocated_size(file));
}

TEST_F(RulesTest, ChildrenOfKeepsListingOrderSizesAndSkipPrefixes) {
    const fs::path caches = home_ / "Library/Caches";
    // Against the 8192 floor below, Small (4096) is too small and Empty holds nothing. Loose.bin
    // shows that plain files count as children too.
    write_file(caches / "com.apple.Safari/x", 65536);
    write_file(caches / "Com.apple.x/x", 65536);
    write_file(caches / "CloudKitData/x", 65536);
    write_file(caches / "Small/x", 4096);
    write_file(caches / "Loose.bin", 65536);
    for (int i = 0; i < 8; ++i) write_file(caches / ("App" + std::to_string(i)) / "c", 16384);
    sorvane_test::make_dir(caches / "Empty");
    // The link points at a large folder but still counts 0, so it never passes the floor.
    sorvane_test::make_symlink(caches / "Com.apple.x", caches / "Link");

    // Skip prefixes compare with exact case: "Com.apple.x" stays while "com.apple.Safari" goes.
    auto rule = make_rule(catalog::ChildrenOf{"~/Library/Caches", 8192, {"com.apple.", "CloudKit"}},
                          "Cache de aplicativo");
    const auto out = scan::run_rule(env_, rule);
    EXPECT_TRUE(out.warnings.empty());

    std::vector<std::string> want;
    // Expected labels follow the real listing, because results keep the order in which the system
    // lists the children.
    for (const auto& n : listing(caches)) {
        if (n.starts_with("com.apple.") || n.starts_with("CloudKit") || n == "Small" ||
            n == "Empty" || n == "Link") {
            continue;
        }
        want.push_back("Cache de aplicativo: " + n);
    }
    EXPECT_EQ(labels_of(out.items), want);
    for (const auto& item : out.items) {
        EXPECT_EQ(item.size_bytes, sorvane_core::disk::path_size(item.path)) << item.path;
    }

    // min_bytes 0 keeps every child whose size is not 0.
    std::get<catalog::ChildrenOf>(rule.kind).min_bytes = 0;
    std::get<catalog::ChildrenOf>(rule.kind).skip_prefixes.clear();
    const auto all = scan::run_rule(env_, rule);
    // The 15 entries minus Empty and Link give 13 items, now including Small and both prefixed
    // folders.
    EXPECT_EQ(all.items.size(), listing(caches).size() - 2);  // not Empty, not Link
}

TEST_F(RulesTest, ChildrenOfWarnsOnceForAFolderItCannotList) {
    const auto rule = make_rule(catalog::ChildrenOf{"~/.Trash", 0, {}});
    EXPECT_TRUE(scan::run_rule(env_, rule).items.empty());
    // A missing folder is treated as empty, not as an access problem.
    EXPECT_TRUE(scan::run_rule(env_, rule).warnings.empty());  // nothing there: no warning

    // Something that is not a folder sits there.
    write_file(home_ / ".Trash", 10);
    auto out = scan::run_rule(env_, rule);
    EXPECT_TRUE(out.items.empty());
    EXPECT_EQ(out.warnings, std::vector<std::string>{
                                "Sem acesso a " + (home_ / ".Trash").native() +
                                " (Not a directory (os error 20)). Conceda Acesso Total ao Disco "
                                "ao Sorvane."});

    fs::remove(home_ / ".Trash");
    // Now a real folder with content that cannot be read: again no items and one warning, this
    // time with the permission error.
    write_file(home_ / ".Trash/a/b", 4096);
    SORVANE_MAKE_UNREADABLE_OR_SKIP(home_ / ".Trash");
    out = scan::run_rule(env_, rule);
    EXPECT_TRUE(out.items.empty());
    EXPECT_EQ(out.warnings, std::vector<std::string>{
                                "Sem acesso a " + (home_ / ".Trash").native() +
                                " (Permission denied (os error 13)). Conceda Acesso Total ao "
                                "Disco ao Sorvane."});
}

TEST_F(RulesTest, BundleSubdirs) {
    const fs::path movies = home_ / "Movies";
    // The rule gives the extension in lower case but this bundle's is upper case, so bundle
    // extensions match in any case.
    const fs::path lib = movies / "Work/Filme.FCPBUNDLE";
    write_file(lib / "Render Files/r", 8192);                      // depth 1
    write_file(lib / "Ev/Transcoded Media/t", 8192);               // depth 2
    write_file(lib / "Ev/Day/Render Files/Render Files/x", 4096);  // depth 3, and 4 inside it
    write_file(lib / "a/b/c/Render Files/deep", 4096);             // depth 4: not found
    write_file(lib / "Original Media/Render Files/o", 4096);       // below "Original Media"
    write_file(lib / "original media/Render Files/o", 4096);       // other letter case: entered
    write_file(lib / "render files/lower", 4096);                  // subdirs compare exactly
    write_file(lib / "Inner.fcpbundle/Render Files/i", 4096);      // found as part of Filme only
    write_file(movies / "App.app/Hidden.fcpbundle/Render Files/h", 4096);  // skip folder
    write_file(movies / "fcpbundle/Render Files/n", 4096);  // just the extension: no bundle
    write_file(movies / "a/b/c/Deep.fcpbundle/Render Files/d", 4096);  // bundle at depth 4

    // ~/Missing is absent and adds nothing. Max depth 4 bounds both the search for bundles and the
    // search inside them, as the depths marked above show.
    auto rule = make_rule(
        catalog::BundleSubdirs{
            {"~/Movies", "~/Missing"}, "fcpbundle", {"Render Files", "Transcoded Media"}, 4},
        "Renders");
    auto out = scan::run_rule(env_, rule);
    std::vector<fs::path> got = paths_of(out.items);
    // Walk order is not fixed, so both lists are sorted before comparing.
    std::sort(got.begin(), got.end());
    // Absent: the inner "Render Files" below a match (matches are not searched further), anything
    // under "Original Media", the lower-case "render files", the bundle inside App.app, and the
    // folder named just "fcpbundle".
    std::vector<fs::path> want = {lib / "Render Files",
                                  lib / "Ev/Transcoded Media",
                                  lib / "Ev/Day/Render Files",
                                  lib / "original media/Render Files",
                                  lib / "Inner.fcpbundle/Render Files",
                                  movies / "a/b/c/Deep.fcpbundle/Render Files"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const auto& item : out.items) {
        const bool deep = item.path.native().find("Deep.fcpbundle") != std::string::npos;
        // The label names the outermost bundle, so the find inside Inner.fcpbundle still carries
        // Filme.FCPBUNDLE.
        EXPECT_EQ(item.label, deep ? "Renders (Deep.fcpbundle)" : "Renders (Filme.FCPBUNDLE)");
        EXPECT_EQ(item.size_bytes, sorvane_core::disk::dir_size(item.path));
    }

    // A root named like a bundle is never matched itself; max_depth 0 finds nothing.
    write_file(home_ / "Solo.fcpbundle/Render Files/s", 4096);
    std::get<catalog::BundleSubdirs>(rule.kind).roots = {"~/Solo.fcpbundle"};
    EXPECT_TRUE(scan::run_rule(env_, rule).items.empty());
    std::get<catalog::BundleSubdirs>(rule.kind).roots = {"~/Movies"};
    std::get<catalog::BundleSubdirs>(rule.kind).max_depth = 0;
    EXPECT_TRUE(scan::run_rule(env_, rule).items.empty());
    // With max_depth 3 the bundle at depth 4 is out of reach.
    std::get<catalog::BundleSubdirs>(rule.kind).max_depth = 3;
    // Only a/b/c/Deep.fcpbundle, at depth 4, drops out, leaving 5 of the 6.
    EXPECT_EQ(scan::run_rule(env_, rule).items.size(), want.size() - 1);
}

TEST_F(RulesTest, NamedDirs) {
    const fs::path pics = home_ / "Pictures";
    write_file(pics / "Cat Previews.lrdata/p", 8192);
    // This name also ends with "Previews.lrdata" but matches the exclusion, so it is not reported.
    // It is still searched, which is how the Odd folder inside it is found.
    write_file(pics / "Cat Smart Previews.lrdata/s", 8192);
    write_file(pics / "Cat Smart Previews.lrdata/Odd PREVIEWS.LRDATA/o", 4096);  // inside excluded
    write_file(pics / "A/Old Previews.lrdata/Nested Previews.lrdata/n", 4096);   // not searched
    write_file(pics / "node_modules/Hidden Previews.lrdata/h", 4096);
    write_file(pics / "Previews.lrdata", 4096);                              // a file, not a folder
    write_file(home_ / "Desktop/a/b/c/d/Deep Previews.lrdata/d", 4096);      // depth 5
    write_file(home_ / "Desktop/a/b/c/d/e/Deeper Previews.lrdata/d", 4096);  // depth 6
    write_file(pics / "bad\xfe Previews.lrdata/x", 4096);

    // The name matches as a case-insensitive suffix of a folder name. ~/Documents does not exist
    // and adds nothing.
    const auto rule = make_rule(catalog::NamedDirs{{"~/Pictures", "~/Documents", "~/Desktop"},
                                                   "Previews.lrdata",
                                                   {"Smart Previews.lrdata"},
                                                   5},
                                "Prévias");
    const auto out = scan::run_rule(env_, rule);
    std::vector<std::string> labels = labels_of(out.items);
    // Labels are sorted because order within one root follows the walk.
    std::sort(labels.begin(), labels.end());
    // Absent: Smart Previews (excluded), Nested (inside a match), Hidden (under node_modules), the
    // plain file, the folder at depth 6 beyond max depth 5, and every item under the missing
    // Documents root.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Prévias (Cat Previews.lrdata)", "Prévias (Deep Previews.lrdata)",
                          "Prévias (Odd PREVIEWS.LRDATA)", "Prévias (Old Previews.lrdata)",
                          "Prévias (bad\xef\xbf\xbd Previews.lrdata)"}));
    // Findings come root by root: the Desktop one is last.
    ASSERT_FALSE(out.items.empty());
    EXPECT_EQ(out.items.back().path, home_ / "Desktop/a/b/c/d/Deep Previews.lrdata");
    for (const auto& item : out.items) {
        EXPECT_EQ(item.size_bytes, sorvane_core::disk::dir_size(item.path));
    }
}

TEST_F(RulesTest, OldFilesKeepsTheLargestInSizeThenWalkOrder) {
    const fs::path dl = home_ / "Downloads";
    // 60 qualifying files of distinct sizes, 4 KiB apart, plus two of equal size.
    for (int i = 1; i <= 60; ++i) {
        const fs::path p = write_file(dl / ("f" + std::to_string(i)), i * 4096);
        sorvane_test::set_mtime_offset(p, -100 * kDay);
    }
    for (const char* n : {"eq1", "eq2"}) {
        sorvane_test::set_mtime_offset(write_file(dl / "sub" / n, 30 * 4096), -100 * kDay);
    }
    // None of these four is kept: young is only 10 days old, future is dated ahead, too-deep sits
    // at depth 3 beyond max depth 2, and tiny is 4096 bytes.
    sorvane_test::set_mtime_offset(write_file(dl / "young", 100 * 4096), -10 * kDay);
    sorvane_test::set_mtime_offset(write_file(dl / "future", 100 * 4096), 10 * kDay);
    sorvane_test::set_mtime_offset(write_file(dl / "a/b/too-deep", 100 * 4096), -100 * kDay);
    sorvane_test::set_mtime_offset(write_file(dl / "tiny", 4096), -100 * kDay);
    // The link is not reported even with an old time. The max_depth 0 case at the end shows that
    // links are not followed.
    sorvane_test::make_symlink(dl / "f60", dl / "link");
    sorvane_test::set_mtime_offset(dl / "link", -100 * kDay);

    auto rule = make_rule(catalog::OldFiles{"~/Downloads", 8192, 90, 70, 2}, "Antigo");
    auto out = scan::run_rule(env_, rule);
    // 59 + 2 = 61 stays under the cap of 70, so nothing is cut.
    ASSERT_EQ(out.items.size(), 61u);  // f2..f60 and the two of equal size
    for (std::size_t i = 1; i < out.items.size(); ++i) {
        EXPECT_GE(out.items[i - 1].size_bytes, out.items[i].size_bytes);
    }
    EXPECT_EQ(out.items[0].label, "Antigo: f60");
    std::vector<std::string> eq;
    for (const auto& item : out.items) {
        if (item.size_bytes == 30u * 4096) eq.push_back(item.path.filename());
    }
    // The three 120 KiB files come in walk order: f30 and the sub folder's two in its order.
    const auto top = listing(dl);
    const bool f30_first =
        std::find(top.begin(), top.end(), "f30") < std::find(top.begin(), top.end(), "sub");
    std::vector<std::string> want_eq = listing(dl / "sub");
    want_eq.insert(f30_first ? want_eq.begin() : want_eq.end(), "f30");
    EXPECT_EQ(eq, want_eq);

    std::get<catalog::OldFiles>(rule.kind).max_items = 50;
    out = scan::run_rule(env_, rule);
    ASSERT_EQ(out.items.size(), 50u);
    // With cap 50 the largest 50 remain: f60 down to f13 is 48 files, plus the two 120 KiB ones.
    // That leaves f13, at 13 × 4096 bytes, last.
    EXPECT_EQ(out.items.back().size_bytes, 13u * 4096);  // f60..f13 and the two equal ones

    std::get<catalog::OldFiles>(rule.kind).max_items = 0;
    // A cap of 0 returns nothing; it does not mean "no limit".
    EXPECT_TRUE(scan::run_rule(env_, rule).items.empty());

    // max_depth 0: only the starting path itself, when it is a regular file.
    rule.kind = catalog::OldFiles{"~/Downloads/f60", 0, 90, 50, 0};
    // The old f60 qualifies by itself with no size floor and no depth.
    EXPECT_EQ(paths_of(scan::run_rule(env_, rule).items), std::vector<fs::path>{dl / "f60"});
    rule.kind = catalog::OldFiles{"~/Downloads", 0, 90, 50, 0};
    // The folder is not a regular file, and depth 0 does not enter it.
    EXPECT_TRUE(scan::run_rule(env_, rule).items.empty());
    rule.kind = catalog::OldFiles{"~/Downloads/link", 0, 90, 50, 0};
    // A link given as the starting path is not followed to its target.
    EXPECT_TRUE(scan::run_rule(env_, rule).items.empty());
}

}  // namespace

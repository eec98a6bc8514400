// The user's protected folders as the scan, the cleanup planner and the folder map apply them:
// one answer for every form an entry can take, and the index that checks thousands of them
// giving the same answers as the component-wise tests it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "folder_index.hpp"
#include "sorvane_core/catalog.hpp"
#include "sorvane_core/cleanup.hpp"
#include "sorvane_core/map.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/scan.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
namespace catalog = sorvane_core::catalog;
using sc::RiskClass;

// Runs `fn` with the process's working folder set to `dir`, then puts the old one back.
template <class Fn>
auto in_folder(const fs::path& dir, Fn&& fn) {
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    auto out = fn();
    fs::current_path(old);
    return out;
}

struct Answers {
    bool offered = false;                // the scan lists the finding
    std::optional<std::string> refusal;  // the planner's refusal, none when accepted
    std::optional<RiskClass> mapped;     // the map's class of the finding's folder
};

// One finding (a regenerable cache folder two levels below home) scanned, planned and mapped
// under the given protected entries, with the working folder inside the cache: an entry that
// were looked up from there would name the finding.
Answers answers(const fs::path& home, const std::vector<fs::path>& entries) {
    const sc::Env env = sc::Env::for_home(home);
    sc::settings::Settings settings;
    settings.protected_dirs = entries;
    catalog::Rule rule;
    rule.id = "app-cache";
    rule.app = "App";
    rule.label = "Cache";
    rule.cls = RiskClass::regenerable;
    rule.kind = catalog::Paths{{"~/Library/Caches/App"}};
    sc::scan::ScanOptions opts;
    opts.measure_protected = false;
    opts.include_health = false;
    const fs::path caches = home / "Library/Caches";
    return in_folder(caches, [&] {
        Answers a;
        const auto report = sc::scan::scan_with(env, settings, opts, catalog::Catalog{{rule}});
        sc::FoundItem item;
        for (const auto& it : report.items) {
            if (it.rule_id == "app-cache") {
                a.offered = true;
                item = it;
            }
        }
        if (!a.offered) {
            item.id = "0123456789ab";
            item.rule_id = rule.id;
            item.label = rule.label;
            item.cls = rule.cls;
            item.path = caches / "App";
            item.size_bytes = 1;
        }
        const auto plan = sc::cleanup::plan(env, settings, {item}, {item}, "/nonexistent/pgrep");
        if (!plan.blocked.empty()) a.refusal = plan.blocked.front().reason;
        const auto map = sc::map::map_canonical(env, settings, fs::canonical(caches), 40);
        if (map) {
            for (const auto& node : *map) {
                if (node.name == "App") a.mapped = node.cls;
            }
        }
        return a;
    });
}

TEST(ProtectedEntries, EveryFormGetsOneAnswerFromScanPlanAndMap) {
    sorvane_test::TempDir tmp;
    const fs::path home = fs::canonical(sorvane_test::make_dir(tmp / "home"));
    sorvane_test::write_file(home / "Library/Caches/App/blob", 8192);
    const std::string refused = "conflita com a pasta protegida ";
    struct Case {
        const char* name;
        fs::path entry;
        std::optional<std::string> named;  // the folder the refusal names; none: not protected
    };
    const std::vector<Case> cases = {
        // The empty path has no components: every path lies under it.
        {"empty", "", ""},
        // Relative entries name no folder of the user's: never looked up from the working
        // folder, they hold no absolute path.
        {"dot", ".", std::nullopt},
        {"relative name", "App", std::nullopt},
        {"relative with dot and slash", "./App/", std::nullopt},
        {"blank", " ", std::nullopt},
        {"relative leading outside", "../Caches", std::nullopt},
        // Absolute entries, inside and around the finding.
        {"the finding itself", home / "Library/Caches/App", (home / "Library/Caches/App").string()},
        {"around the finding", home / "Library", (home / "Library").string()},
        {"a sibling sharing a prefix", home / "Library/Caches/Ap", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answers a = answers(home, {c.entry});
        const bool protects = c.named.has_value();
        EXPECT_EQ(a.offered, !protects);
        EXPECT_EQ(a.refusal, protects ? std::optional(refused + *c.named) : std::nullopt);
        EXPECT_EQ(a.mapped, protects ? RiskClass::irreplaceable : RiskClass::regenerable);
    }
}

// Among several protected folders that conflict with a finding, the planner names the first in
// the settings' order, whether it lies around the finding or inside it.
TEST(ProtectedEntries, ThePlannerNamesTheFirstConflictingFolderInSettingsOrder) {
    sorvane_test::TempDir tmp;
    const fs::path home = fs::canonical(sorvane_test::make_dir(tmp / "home"));
    sorvane_test::make_dir(home / "Library/Caches/App/Inner/Deep");
    const fs::path app = home / "Library/Caches/App";
    const std::vector<std::vector<fs::path>> orders = {
        {home / "Documents", app / "Inner/Deep", app / "Inner", home / "Library"},
        {home / "Library", app / "Inner"},
        {app / "Inner", home / "Library"},
        {home / "Library/Caches/App/", app},  // the same folder twice: the first as written
    };
    for (const auto& dirs : orders) {
        const Answers a = answers(home, dirs);
        const auto first = std::find_if(dirs.begin(), dirs.end(), [&](const fs::path& d) {
            return sc::paths::is_under(d, app) || sc::paths::is_under(app, d);
        });
        ASSERT_NE(first, dirs.end());
        EXPECT_EQ(a.refusal, "conflita com a pasta protegida " +
                                 fs::path(sc::paths::real_path(*first).value()).string())
            << dirs.front();
    }
}

// The index answers exactly as the component-wise tests over the whole list would, for folders
// and paths of every form (relative, empty, repeated separators, "." and "..", shared name
// prefixes, the root, names holding NUL and the escape byte).
TEST(FolderIndex, AgreesWithTheComponentWiseTests) {
    const std::vector<std::string> forms = {
        "",
        "/",
        "//",
        "/a",
        "/a/",
        "/a//b",
        "/a/b",
        "/a/./b",
        "/a/b/c",
        "/a/bc",
        "/a/b/../c",
        "/ab",
        "/b",
        "a",
        "a/b",
        "./a",
        ".",
        "..",
        "/a/b/c/d/e",
        "/a/\x01",
        "/a/\x01x",
        "/a/b\x01",
        "/a/b\x02",
        std::string("/a/b\0c", 6),
        std::string("/a/b\0", 5),
        "/a/b c",
    };
    std::vector<fs::path> all;
    for (const auto& f : forms) all.emplace_back(f);
    // Every rotation of the list, so that each folder is first once.
    for (std::size_t shift = 0; shift < all.size(); ++shift) {
        std::vector<fs::path> folders(all.begin() + static_cast<long>(shift), all.end());
        folders.insert(folders.end(), all.begin(), all.begin() + static_cast<long>(shift));
        folders.resize(folders.size() / 2 + 1);
        const sc::detail::FolderIndex index(folders);
        for (const fs::path& p : all) {
            std::optional<std::size_t> above, below, overlap;
            bool same = false;
            for (std::size_t i = 0; i < folders.size(); ++i) {
                const bool up = sc::paths::is_under(p, folders[i]);
                const bool down = sc::paths::is_under(folders[i], p);
                if (up && !above) above = i;
                if (down && !below) below = i;
                if ((up || down) && !overlap) overlap = i;
                same = same || (up && down);
            }
            SCOPED_TRACE("path \"" + p.string() + "\", shift " + std::to_string(shift));
            EXPECT_EQ(index.first_above(p), above);
            EXPECT_EQ(index.first_below(p), below);
            EXPECT_EQ(index.first_overlap(p), overlap);
            EXPECT_EQ(index.has(p), same);
        }
    }
    EXPECT_FALSE(sc::detail::FolderIndex(std::vector<fs::path>{}).holds("/a"));
}

}  // namespace

/*
 * Tests the cleanup planner and executor on real folder trees under a temporary home. validate
 * checks one finding against an ordered series of refusals, each with its own user-facing
 * Portuguese text; plan runs the same checks over a chosen list and splits it into accepted items,
 * blocked items with their reasons and the byte total of the accepted ones. execute then moves
 * accepted items into the quarantine store with an expiry and reports what moved and what failed.
 * Many cases build links, very deep folders or a pgrep script to reach the refusal they name, and
 * the quarantine cases show that neither the data folder nor any link on the way to it can be
 * taken. The JSON forms of plan and result are compared as exact text.
 */
#include "sorvane_core/cleanup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cleanup_steps.hpp"
#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = sorvane_core;
namespace cleanup = sorvane_core::cleanup;
using sc::Env;
using sc::FoundItem;
using sc::RiskClass;
using sc::settings::Settings;
using sorvane_test::make_dir;
using sorvane_test::make_symlink;
using sorvane_test::paths_of;
using sorvane_test::TempDir;
using sorvane_test::write_file;
using sorvane_test::write_text;

// Builds a FoundItem with a fixed id, rule and app so only path, class, size and label vary;
// age_days and requires_closed keep their defaults, which the JSON form shows as null and an empty
// list.
FoundItem finding(const fs::path& p, RiskClass cls = RiskClass::regenerable,
                  std::uint64_t size = 1000, std::string label = "Cache") {
    FoundItem it;
    it.id = "0123456789ab";
    it.rule_id = "rule";
    it.app = "App";
    it.label = std::move(label);
    it.description = "d";
    it.cls = cls;
    it.path = p;
    it.size_bytes = size;
    return it;
}

// A stand-in pgrep that reports a match only for `pgrep -fi "DaVinci Resolve"`.
fs::path stand_in_pgrep(const fs::path& dir) {
    // The script exits 0 only for those two arguments, which a caller reads as a match; any other
    // name exits nonzero, so an application other than DaVinci Resolve counts as not running.
    fs::path script = write_text(dir / "pgrep",
                                 "#!/bin/sh\n[ \"$1\" = -fi ] && [ \"$2\" = 'DaVinci Resolve' ]\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// A path that exists but whose canonical form is longer than the system allows: a link in the
// home folder leads into a deep chain of long folder names, and a second link inside it leads
// deeper still. The links are short, so the system can still look the path up.
fs::path too_long_to_resolve(const fs::path& root, const fs::path& home) {
    // Each component is 200 bytes, under the usual 255-byte name limit, while 25 of them make over
    // 5000 bytes, beyond the usual 4096-byte path limit.
    const std::string name(200, 'd');
    fs::path deep = root / "deep";
    std::string first_half;
    std::string second_half;
    // Splits the chain at 12 components for the first link and 13 for the second, so each link
    // target stays around 2400 to 2600 bytes.
    for (int i = 0; i < 25; ++i) (i < 12 ? first_half : second_half) += "/" + name;
    // Created step by step relative to an open folder so no single path gets too long.
    make_dir(deep);
    // Each level is opened relative to the previous descriptor, which is then closed, so one
    // descriptor is open at a time.
    int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 25; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::mkdirat(fd, "target", 0755);
    ::mkdirat(fd, "target/cache", 0755);
    ::close(fd);
    // home/Library/far points by absolute path at the twelfth level.
    make_symlink(deep.string() + first_half, home / "Library/far");
    // deeper sits at that level and points, relatively, down the remaining 13 levels to target, so
    // fully resolving home/Library/far/deeper/cache gives a path over the limit and
    // canonicalization fails with a name-too-long error.
    make_symlink(second_half.substr(1) + "/target", deep.string() + first_half + "/deeper");
    return home / "Library/far/deeper/cache";
}

// Everything one validate call needs; pgrep is set to a script only in cases that list
// requires_closed, and an empty all is replaced by the item alone before the call.
struct RuleSetup {
    Env env;
    Settings settings;
    FoundItem item;
    std::vector<FoundItem> all;
    fs::path pgrep = "/nonexistent/pgrep";
    std::string expected;  // empty: accepted
};

// Settings start at their defaults, so there are no protected folders unless a case adds them.
RuleSetup setup(Env env, FoundItem item) {
    RuleSetup s;
    s.env = std::move(env);
    s.item = std::move(item);
    return s;
}

// make builds its tree under a fresh temporary root for each case, so cases share no files.
struct RuleCase {
    const char* name;
    std::function<RuleSetup(const fs::path& root, const fs::path& home)> make;
};

// Case names start with the number of the check they reach, and the expected text shows which
// check fires first. Example: the first case's path does not exist, yet it gets the irreplaceable
// text rather than the missing-item one, so the class is checked before existence.
TEST(CleanupValidate, EachRuleRefusesWithItsText) {
    const std::vector<RuleCase> cases = {
        {"1 irreplaceable, even when gone",
         [](const fs::path&, const fs::path& home) {
             RuleSetup s = setup(Env::for_home(home),
                                 finding(home / "Movies/Film/gone", RiskClass::irreplaceable));
             s.expected = "Insubstituível: só pode ser arquivado, nunca apagado";
             return s;
         }},
        {"2 nothing at the path",
         [](const fs::path&, const fs::path& home) {
             RuleSetup s = setup(Env::for_home(home), finding(home / "Library/Caches/gone"));
             s.expected = "o item não existe mais";
             return s;
         }},
        {"3 a link, even one pointing into home",
         [](const fs::path&, const fs::path& home) {
             // The link points at a real folder inside home and is still refused, so a link is
             // refused for being a link, whatever it points to.
             make_dir(home / "Library/Caches/real/sub");
             RuleSetup s = setup(
                 Env::for_home(home),
                 finding(make_symlink(home / "Library/Caches/real", home / "Library/Caches/link")));
             s.expected = "é um link simbólico";
             return s;
         }},
        {"a name that is not UTF-8 cannot be recorded in the quarantine",
         [](const fs::path&, const fs::path& home) {
             // The file exists and lies in Caches, so only the encoding of its name is at fault.
             RuleSetup s =
                 setup(Env::for_home(home),
                       finding(write_file(home / std::string("Library/Caches/caf\xe9"), 10)));
             s.expected =
                 "o nome tem caracteres que não são UTF-8; a quarentena não consegue registrar "
                 "este caminho";
             return s;
         }},
        {"4 canonical form cannot be made",
         [](const fs::path& root, const fs::path& home) {
             // The path exists, but resolving it fully exceeds the limit, and the message carries
             // the system's error text and code.
             RuleSetup s = setup(Env::for_home(home), finding(too_long_to_resolve(root, home)));
             s.expected = "caminho inválido: File name too long (os error 36)";
             return s;
         }},
        {"5 home folder missing",
         [](const fs::path& root, const fs::path&) {
             // The finding exists, but the home folder does not, so home cannot be resolved.
             RuleSetup s = setup(Env::for_home(root / "nohome"),
                                 finding(write_file(root / "other/Caches/x", 10)));
             s.expected = "home inválida: No such file or directory (os error 2)";
             return s;
         }},
        {"6 a link in a parent folder leads out of home",
         [](const fs::path& root, const fs::path& home) {
             // Library/ext is a link out of home, while the finding's own last component is not a
             // link, so it is its resolved location that falls outside.
             write_file(root / "outside/cache/blob", 10);
             make_symlink(root / "outside", home / "Library/ext");
             RuleSetup s = setup(Env::for_home(home), finding(home / "Library/ext/cache"));
             s.expected = "fora da sua pasta pessoal";
             return s;
         }},
        {"7 a folder directly in home",
         [](const fs::path&, const fs::path& home) {
             // Downloads lies directly in home.
             RuleSetup s = setup(Env::for_home(home), finding(make_dir(home / "Downloads")));
             s.expected = "pasta importante da sua home; nada de limpar no nível raiz";
             return s;
         }},
        {"7 home itself, named through a link",
         [](const fs::path& root, const fs::path& home) {
             // root/homelink/. resolves to home itself; the trailing dot keeps the finding from
             // being taken as the link.
             RuleSetup s = setup(Env::for_home(home),
                                 finding(make_symlink(home, root / "homelink").string() + "/."));
             s.expected = "pasta importante da sua home; nada de limpar no nível raiz";
             return s;
         }},
        {"8 the settings file",
         [](const fs::path&, const fs::path& home) {
             Env env = Env::for_home(home);
             // The finding is the settings file in the data folder.
             RuleSetup s = setup(env, finding(write_text(env.data_dir / "settings.json", "{}")));
             s.expected = "é a própria quarentena do Sorvane";
             return s;
         }},
        {"8 a linked folder that leads around the data folder",
         [](const fs::path&, const fs::path& home) {
             Env env = Env::for_home(home);
             write_text(env.data_dir / "settings.json", "{}");
             // .Trash links to Library, so .Trash/Application Support holds the data folder.
             make_symlink(home / "Library", home / ".Trash");
             RuleSetup s = setup(env, finding(home / ".Trash/Application Support"));
             s.expected = "contém a quarentena do Sorvane";
             return s;
         }},
        {"8 around a data folder not made yet, home given through a link",
         [](const fs::path& root, const fs::path& home) {
             // The data folder does not exist yet and home is given through a link; the finding is
             // still seen to hold the data folder's place.
             make_dir(home / "Library/Application Support/Other");
             make_symlink(home / "Library", home / ".Trash");
             const fs::path linked = make_symlink(home, root / "homelink");
             RuleSetup s =
                 setup(Env::for_home(linked), finding(linked / ".Trash/Application Support"));
             s.expected = "contém a quarentena do Sorvane";
             return s;
         }},
        {"8 around a quarantine that lies elsewhere",
         [](const fs::path&, const fs::path& home) {
             Env env = Env::for_home(home);
             make_dir(home / "Library/Caches/Stash");
             make_dir(env.data_dir);
             // The data folder's Quarantine is a link into Caches, so Caches holds the quarantine
             // even though it is not in the data folder.
             make_symlink(home / "Library/Caches/Stash", env.data_dir / "Quarantine");
             RuleSetup s = setup(env, finding(home / "Library/Caches"));
             s.expected = "contém a quarentena do Sorvane";
             return s;
         }},
        {"8 inside a quarantine that lies elsewhere",
         [](const fs::path&, const fs::path& home) {
             Env env = Env::for_home(home);
             write_file(home / "Library/Caches/Stash/entry/blob", 10);
             make_dir(env.data_dir);
             make_symlink(home / "Library/Caches/Stash", env.data_dir / "Quarantine");
             // Stash/entry lies inside the linked quarantine.
             RuleSetup s = setup(env, finding(home / "Library/Caches/Stash/entry"));
             s.expected = "é a própria quarentena do Sorvane";
             return s;
         }},
        {"9 a protected folder inside the finding, shown canonical",
         [](const fs::path& root, const fs::path& home) {
             make_dir(home / "Library/Caches/App/Keep");
             make_symlink(home / "Library/Caches/App/Keep", root / "keeplink");
             RuleSetup s = setup(Env::for_home(home), finding(home / "Library/Caches/App"));
             // The first protected folder does not exist; the second is a link to a folder inside
             // the finding, and the message shows that folder's canonical form.
             s.settings.protected_dirs = {root / "elsewhere", root / "keeplink"};
             s.expected = "conflita com a pasta protegida " +
                          fs::canonical(home / "Library/Caches/App/Keep").string();
             return s;
         }},
        {"9 a protected folder around the finding",
         [](const fs::path&, const fs::path& home) {
             make_dir(home / "Library/Caches/App");
             RuleSetup s = setup(Env::for_home(home), finding(home / "Library/Caches/App"));
             // A protected folder that holds the finding conflicts as well.
             s.settings.protected_dirs = {home / "Library"};
             s.expected =
                 "conflita com a pasta protegida " + fs::canonical(home / "Library").string();
             return s;
         }},
        {"9 a missing protected folder, shown as written",
         [](const fs::path&, const fs::path& home) {
             make_dir(home / "Library/Caches/App");
             // This protected folder does not exist, so it cannot be resolved and the message
             // repeats it as written, double slash included; it still conflicts because it names a
             // place inside the finding.
             const fs::path written = fs::canonical(home).string() + "/Library//Caches/App/Novo";
             RuleSetup s = setup(Env::for_home(home), finding(home / "Library/Caches/App"));
             s.settings.protected_dirs = {written};
             s.expected = "conflita com a pasta protegida " + written.string();
             return s;
         }},
        {"10 a stale project inside the folder",
         [](const fs::path&, const fs::path& home) {
             // The project file sits in MeuFilme, which all lists as irreplaceable inside the
             // finding; the refusal names its label, and the Desktop item outside plays no part.
             write_file(home / "Downloads/Unpacked/MeuFilme/edit.prproj", 10);
             RuleSetup s = setup(Env::for_home(home),
                                 finding(home / "Downloads/Unpacked", RiskClass::recoverable));
             s.all = {finding(home / "Desktop/Other", RiskClass::irreplaceable, 1, "Outro"), s.item,
                      finding(home / "Downloads/Unpacked/MeuFilme", RiskClass::irreplaceable, 1,
                              "MeuFilme")};
             s.expected = "contém um item Insubstituível: MeuFilme";
             return s;
         }},
        {"11 an application that must be closed is running",
         [](const fs::path& root, const fs::path& home) {
             make_dir(home / "Movies/CacheClip");
             RuleSetup s = setup(Env::for_home(home), finding(home / "Movies/CacheClip"));
             // Only the second name matches the script, so the message names DaVinci Resolve.
             s.item.requires_closed = {"Final Cut Pro", "DaVinci Resolve"};
             s.pgrep = stand_in_pgrep(root);
             s.expected = "feche o DaVinci Resolve antes de limpar";
             return s;
         }},
        {"accepted: two levels down, nothing in the way",
         [](const fs::path& root, const fs::path& home) {
             write_file(home / "Library/Caches/blob", 10);
             RuleSetup s = setup(Env::for_home(home), finding(home / "Library/Caches"));
             // Cachesx and CachesOld share a prefix with Caches but are other folders, so neither
             // blocks, and Final Cut Pro is not matched by the script.
             s.settings.protected_dirs = {home / "Documents", home / "Library/Cachesx"};
             s.all = {finding(home / "Library/CachesOld", RiskClass::irreplaceable)};
             s.item.requires_closed = {"Final Cut Pro"};
             s.pgrep = stand_in_pgrep(root);
             return s;
         }},
    };
    for (const RuleCase& c : cases) {
        TempDir tmp;
        const fs::path home = make_dir(tmp / "home");
        RuleSetup s = c.make(tmp.path(), home);
        // By default the whole list is just the item itself.
        if (s.all.empty()) s.all = {s.item};
        auto r = cleanup::validate(s.env, s.settings, s.item, s.all, s.pgrep);
        if (s.expected.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), s.expected) << c.name;
        }
    }
}

// The data folder and its quarantine reached through links, by every route: a finding that
// holds the data folder or a link on the way to it is refused before anything moves (moving it
// would take the quarantine, or the way to it, along), while a finding beside it is accepted.
TEST(CleanupPlan, RefusesWhatHoldsTheWayToTheQuarantine) {
    // The setup of one route: the environment and the finding expected to be refused.
    struct Route {
        Env env;
        fs::path refused;  // the finding that holds part of the way
    };
    struct Case {
        const char* name;
        // Lays out the links; `outside` is a folder beside the home folder.
        std::function<Route(const fs::path& root, const fs::path& home, const fs::path& outside)>
            make;
        // The usual refusal text; the last two cases give their own.
        std::string expected = "contém a quarentena do Sorvane";
    };
    const std::vector<Case> cases = {
        {"the data folder a link out of home, the Trash a link to Library",
         [](const fs::path&, const fs::path& home, const fs::path& outside) {
             const Env env = Env::for_home(home);
             // The data folder itself is a link to outside, and .Trash links to Library, so the
             // finding holds that link.
             make_symlink(make_dir(outside / "Sorvane"), env.data_dir);
             make_symlink(home / "Library", home / ".Trash");
             return Route{env, home / ".Trash/Application Support"};
         }},
        {"the folder that holds the data folder's link",
         [](const fs::path&, const fs::path& home, const fs::path& outside) {
             const Env env = Env::for_home(home);
             make_symlink(make_dir(outside / "Sorvane"), env.data_dir);
             // Application Support holds the data folder's link even though the data lives outside
             // home.
             return Route{env, home / "Library/Application Support"};
         }},
        {"a chain of links, its middle link inside the finding",
         [](const fs::path&, const fs::path& home, const fs::path& outside) {
             const Env env = Env::for_home(home);
             // The data folder links to Hops/one, which links to Relay/two, which links outside;
             // Relay holds the middle link.
             make_symlink(home / "Library/Hops/one", env.data_dir);
             make_symlink(home / "Media/Relay/two", home / "Library/Hops/one");
             make_symlink(make_dir(outside / "Sorvane"), home / "Media/Relay/two");
             return Route{env, home / "Media/Relay"};
         }},
        {"a relative link, resolved from the folder that holds it",
         [](const fs::path&, const fs::path& home, const fs::path& outside) {
             const Env env = Env::for_home(home);
             // The relative target is read from Application Support, the folder holding the link:
             // ../Hops/./one lands at Library/Hops/one, which then links outside.
             make_symlink("../Hops/./one", env.data_dir);
             make_symlink(make_dir(outside / "Sorvane"), home / "Library/Hops/one");
             return Route{env, home / "Library/Hops"};
         }},
        {"the data folder's parent a link to a folder holding the data folder's link",
         [](const fs::path&, const fs::path& home, const fs::path& outside) {
             const Env env = Env::for_home(home);
             // Application Support is a link to Media/Support, where Sorvane links outside, so
             // Media/Support holds both.
             make_symlink(home / "Media/Support", home / "Library/Application Support");
             make_symlink(make_dir(outside / "Sorvane"), home / "Media/Support/Sorvane");
             return Route{env, home / "Media/Support"};
         }},
        {"the quarantine a link to a link inside the finding",
         [](const fs::path&, const fs::path& home, const fs::path& outside) {
             const Env env = Env::for_home(home);
             make_dir(env.data_dir);
             // Quarantine links to Caches/Stash, which links to outside/Quarantine, so Caches
             // holds the middle link.
             make_symlink(home / "Library/Caches/Stash", env.data_dir / "Quarantine");
             make_symlink(make_dir(outside / "Quarantine"), home / "Library/Caches/Stash");
             return Route{env, home / "Library/Caches"};
         }},
        {"home given through a link, the data folder a link out of it",
         [](const fs::path& root, const fs::path& home, const fs::path& outside) {
             // Home is given through a link, and the finding is named through it as well.
             const fs::path linked = make_symlink(home, root / "homelink");
             const Env env = Env::for_home(linked);
             make_symlink(make_dir(outside / "Sorvane"), env.data_dir);
             make_symlink(home / "Library", home / ".Trash");
             return Route{env, linked / ".Trash/Application Support"};
         }},
        {"a link to the data folder",
         [](const fs::path&, const fs::path& home, const fs::path&) {
             const Env env = Env::for_home(home);
             make_dir(env.data_dir);
             // The finding is itself a link to the data folder, so the link refusal fires first.
             return Route{env, make_symlink(env.data_dir, home / "Library/Caches/Sorvane")};
         },
         "é um link simbólico"},
        {"inside the data folder, through a link to its parent",
         [](const fs::path&, const fs::path& home, const fs::path&) {
             const Env env = Env::for_home(home);
             write_text(env.data_dir / "settings.json", "{}");
             // Caches/AS links to Application Support, so the finding is the settings file reached
             // by another way.
             make_symlink(home / "Library/Application Support", home / "Library/Caches/AS");
             return Route{env, home / "Library/Caches/AS/Sorvane/settings.json"};
         },
         "é a própria quarentena do Sorvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path home = make_dir(tmp / "home");
        // A log folder beside the data folder, which every route must accept and move.
        const FoundItem beside =
            finding(write_file(home / "Library/Logs/app.log", 100).parent_path(),
                    RiskClass::recoverable, 100);
        const Route route = c.make(tmp.path(), home, tmp / "outside");
        const FoundItem refused = finding(route.refused, RiskClass::recoverable, 10);
        // Where the data folder resolves before anything runs; compared at the end to show it did
        // not move.
        const fs::path data_place = fs::weakly_canonical(route.env.data_dir);

        // The same two items serve as the chosen list and the whole list.
        const cleanup::CleanupPlan plan =
            cleanup::plan(route.env, Settings{}, {refused, beside}, {refused, beside});
        std::vector<std::string> reasons;
        for (const cleanup::Blocked& b : plan.blocked) reasons.push_back(b.reason);
        EXPECT_EQ(reasons, std::vector<std::string>{c.expected});
        EXPECT_EQ(paths_of(plan.ok), std::vector<fs::path>{beside.path});

        // (The store may refuse a quarantine that is a link: then nothing moves at all.)
        if (auto store = sc::quarantine::Store::open(route.env.data_dir, route.env.home_dir)) {
            // execute takes the plan and moves only its ok items, with a 30-day expiry.
            const cleanup::CleanupResult r = cleanup::execute(plan, *store, 30);
            const auto originals = [](const std::vector<sc::quarantine::Entry>& entries) {
                std::vector<fs::path> out;
                for (const sc::quarantine::Entry& e : entries) out.push_back(e.original_path);
                return out;
            };
            EXPECT_EQ(originals(r.moved), std::vector<fs::path>{beside.path});
            // Listed where the next start looks for them.
            auto next = sc::quarantine::Store::open(route.env.data_dir, route.env.home_dir);
            EXPECT_TRUE(next.has_value());
            if (next) {
                EXPECT_EQ(originals(next->list()), std::vector<fs::path>{beside.path});
            }
        }
        // The refused path is still there, whether as a folder or as a link.
        EXPECT_TRUE(fs::exists(fs::symlink_status(route.refused)));
        EXPECT_EQ(fs::weakly_canonical(route.env.data_dir), data_place);
    }
}

TEST(CleanupPlan, KeepsTheOrderGivenAndCountsOnlyAcceptedBytes) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    FoundItem a = finding(make_dir(home / "Library/Caches/A"), RiskClass::regenerable, 300);
    FoundItem gone = finding(home / "Library/Caches/gone", RiskClass::regenerable, 50);
    FoundItem b = finding(make_dir(home / "Library/Logs/B"), RiskClass::recoverable, 20);
    FoundItem top = finding(make_dir(home / "Downloads"), RiskClass::recoverable, 7);
    const std::vector<FoundItem> all = {a, gone, b, top};

    // The given order is top, a, gone, b; ok keeps a, b and blocked keeps top, gone in that same
    // order. total_bytes is 300 + 20 = 320, leaving out the 50 of gone and the 7 of top.
    cleanup::CleanupPlan p =
        cleanup::plan(Env::for_home(home), Settings{}, {top, a, gone, b}, all, "/nonexistent");
    EXPECT_EQ(p.ok, (std::vector<FoundItem>{a, b}));
    ASSERT_EQ(p.blocked.size(), 2u);
    EXPECT_EQ(p.blocked[0].item, top);
    EXPECT_EQ(p.blocked[0].reason, "pasta importante da sua home; nada de limpar no nível raiz");
    EXPECT_EQ(p.blocked[1].item, gone);
    EXPECT_EQ(p.blocked[1].reason, "o item não existe mais");
    EXPECT_EQ(p.total_bytes, 320u);

    // An empty selection gives a plan equal to a default one.
    cleanup::CleanupPlan empty = cleanup::plan(Env::for_home(home), Settings{}, {}, all);
    EXPECT_EQ(empty, cleanup::CleanupPlan{});
}

TEST(CleanupPlan, JsonForm) {
    FoundItem a = finding("/h/Library/Caches/A", RiskClass::regenerable, 300);
    FoundItem b = finding("/h/Downloads", RiskClass::recoverable, 7);
    b.age_days = 3;
    b.requires_closed = {"X"};
    // A plan built by hand: one ok item, one blocked item with its reason and a total of 300; the
    // last member is left empty and does not appear in the JSON.
    cleanup::CleanupPlan p{{a}, {{b, "motivo"}}, 300, {}};
    auto j = cleanup::to_json(p);
    ASSERT_TRUE(j);
    // Keys come out in declaration order, an unset age_days is null and the class is its
    // lower-case name.
    EXPECT_EQ(j->dump(),
              R"({"ok":[{"id":"0123456789ab","rule_id":"rule","app":"App","label":"Cache",)"
              R"("description":"d","class":"regenerable","path":"/h/Library/Caches/A",)"
              R"("size_bytes":300,"age_days":null,"requires_closed":[]}],)"
              R"("blocked":[{"item":{"id":"0123456789ab","rule_id":"rule","app":"App",)"
              R"("label":"Cache","description":"d","class":"recoverable","path":"/h/Downloads",)"
              R"("size_bytes":7,"age_days":3,"requires_closed":["X"]},"reason":"motivo"}],)"
              R"("total_bytes":300})");

    // A path that is not UTF-8 is shown with U+FFFD: one odd name does not sink the reply.
    p.blocked[0].item.path = std::string("/h/caf\xe9");
    auto odd = cleanup::to_json(p);
    ASSERT_TRUE(odd);
    EXPECT_EQ((*odd)["blocked"][0]["item"]["path"], "/h/caf\xef\xbf\xbd");
}

TEST(CleanupExecute, MovesWhatItCanAndReportsTheRest) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    // The store lives in the data folder under this home.
    auto store = sc::quarantine::Store::open(Env::for_home(home).data_dir, home);
    ASSERT_TRUE(store);
    FoundItem a = finding(write_file(home / "Library/Caches/A", 4096), RiskClass::regenerable, 11);
    FoundItem gone = finding(write_file(home / "Library/Caches/B", 10), RiskClass::regenerable, 22);
    FoundItem precious = finding(write_file(home / "Movies/P.mov", 10), RiskClass::irreplaceable);
    FoundItem c = finding(write_file(home / "Library/Logs/C", 10), RiskClass::recoverable, 33);
    fs::remove(gone.path);  // removed after planning

    // A 7-day lifetime, so expires_at minus quarantined_at is 7 × 86400 = 604800 seconds.
    cleanup::CleanupResult r = cleanup::execute({a, gone, precious, c}, *store, 7);
    // a and c move; gone fails at the disk, and precious is refused for its class even though no
    // planning ran.
    ASSERT_EQ(r.moved.size(), 2u);
    EXPECT_EQ(r.moved[0].original_path, a.path);
    EXPECT_EQ(r.moved[1].original_path, c.path);
    EXPECT_EQ(r.moved[0].expires_at - r.moved[0].quarantined_at, 7 * 86400);
    using Failed = std::vector<std::pair<fs::path, std::string>>;
    const Failed expected_failed = {
        {gone.path, "erro de disco: No such file or directory (os error 2)"},
        {precious.path, "operação recusada por segurança: item Insubstituível"},
    };
    EXPECT_EQ(r.failed, expected_failed);
    // bytes_moved sums the findings' recorded sizes, 11 + 33 = 44, not the 4096 bytes on disk.
    EXPECT_EQ(r.bytes_moved, 44u);
    // The store lists exactly what moved, in the same order.
    EXPECT_EQ(store->list(), r.moved);
    EXPECT_FALSE(fs::exists(a.path));
    EXPECT_TRUE(fs::exists(precious.path));

    auto j = cleanup::to_json(r);
    ASSERT_TRUE(j);
    auto moved = sc::quarantine::to_json(r.moved);
    ASSERT_TRUE(moved);
    // failed is written as arrays of [path, message] pairs.
    const std::string expected =
        R"({"moved":)" + moved->dump() + R"x(,"failed":[[")x" + gone.path.string() +
        R"x(","erro de disco: No such file or directory (os error 2)"],[")x" +
        precious.path.string() +
        R"x(","operação recusada por segurança: item Insubstituível"]],)x"
        R"("bytes_moved":44})";
    EXPECT_EQ(j->dump(), expected);
    EXPECT_EQ(cleanup::to_json_text(r).value(), expected);

    // A path that is not UTF-8 in failed is replaced as in the plan form, and to_json_text gives
    // the same text as to_json.
    r.failed[0].first = std::string("/h/caf\xe9");
    auto odd = cleanup::to_json(r);
    ASSERT_TRUE(odd);
    EXPECT_EQ((*odd)["failed"][0][0], "/h/caf\xef\xbf\xbd");
    EXPECT_EQ(cleanup::to_json_text(r).value(), odd->dump());
    // A label that is not UTF-8 is not replaced: to_json_text fails with this message instead.
    r.moved[1].label = std::string("caf\xe9");
    EXPECT_EQ(cleanup::to_json_text(r).error(), "path contains invalid UTF-8 characters");
}

// The executor moves what the planner checked: a folder on the way swapped for a link to an
// outside folder holding the same names moves nothing from outside.
TEST(CleanupExecute, MovesOnlyFromThePlacesThePlanChecked) {
    TempDir tmp;
    const fs::path home = make_dir(tmp / "home");
    const Env env = Env::for_home(home);
    FoundItem a = finding(write_file(home / ".Trash/A/file", 100).parent_path());
    FoundItem b = finding(write_file(home / ".Trash/B/file", 100).parent_path());
    const cleanup::CleanupPlan plan = cleanup::plan(env, Settings{}, {a, b}, {a, b});
    ASSERT_EQ(plan.ok.size(), 2u);
    // The plan records one checked place per accepted item.
    EXPECT_EQ(plan.places, (std::vector<fs::path>{a.path, b.path}));

    write_file(tmp / "outside/A/file", 100);
    write_file(tmp / "outside/B/file", 100);
    // After planning, .Trash is swapped for a link to an outside folder holding the same names A
    // and B.
    fs::rename(home / ".Trash", home / ".Trash-real");
    make_symlink(tmp / "outside", home / ".Trash");
    auto store = sc::quarantine::Store::open(env.data_dir, home);
    ASSERT_TRUE(store);
    // Both items must fail rather than be taken through the new link.
    const cleanup::CleanupResult r = cleanup::execute(plan, *store, 30);
    EXPECT_TRUE(r.moved.empty());
    EXPECT_EQ(r.failed.size(), 2u);
    EXPECT_TRUE(fs::exists(tmp / "outside/A/file"));
    EXPECT_TRUE(fs::exists(tmp / "outside/B/file"));
    // Nothing was recorded in the quarantine.
    EXPECT_TRUE(store->list().empty());
}

}  // namespace

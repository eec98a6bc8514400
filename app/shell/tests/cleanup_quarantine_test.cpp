// The cleanup, settings and quarantine commands as the page meets them: scripts of command
// lines fed to the real sorvane-headless binary on fixture homes, each reply compared byte for
// byte (placeholders for entry ids and times), with the files checked between the steps.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "script.hpp"

namespace sorvane_shell_test {
namespace {

constexpr std::int64_t kDay = 86400;

// Four findings: two catalog findings (the cache needs DaVinci Resolve closed), a damaged
// preference file (a health fix item) and a creative project untouched for 100 days
// (irreplaceable).
struct CleanupHome {
    TempDir base;
    fs::path home = base.path() / "home";
    fs::path data = home / "Library/Application Support/Sorvane";
    fs::path qroot = data / "Quarantine";
    fs::path running = base.path() / "running";
    fs::path pgrep = make_pgrep(base.path(), running);
    Vars vars;

    CleanupHome() {
        write_file(home / "Library/Logs/app.log", 300 * 1024);
        write_file(home / "Movies/CacheClip/render.bin", 200 * 1024);
        write_text(home / "Library/Preferences/com.example.broken.plist", "not a plist");
        const fs::path song = write_file(home / "Documents/Old/song.als", 16 * 1024);
        fs::last_write_time(song, fs::file_time_type::clock::now() - std::chrono::hours(24 * 100));
        vars["home"] = home.string();
        vars["qroot"] = qroot.string();
    }

    DriverOptions options() const {
        DriverOptions o;
        o.args = {"--plutil", plutil_stand_in().string(), "--pgrep", pgrep.string()};
        o.env = {"HOME=" + home.string()};
        return o;
    }
};

// Takes the ids and sizes of the scan's findings into L (logs), C (cache), P (preference
// file) and S (stale project).
void capture_findings(const json& reply, Vars& vars) {
    const std::pair<const char*, const char*> names[] = {{"user-logs", "L"},
                                                         {"resolve-cache", "C"},
                                                         {"fix-corrupt-preference", "P"},
                                                         {"stale-project", "S"}};
    for (const auto& [rule, var] : names) {
        bool found = false;
        for (const auto& item : reply["ok"]["items"]) {
            if (item["rule_id"] != rule) continue;
            vars[var] = item["id"].get<std::string>();
            vars[std::string(var) + "_size"] = num(item["size_bytes"].get<std::uint64_t>());
            found = true;
        }
        ASSERT_TRUE(found) << rule << " missing from " << reply.dump();
    }
}

// A quarantine entry as the replies write it. `q` names the variable of its id: "<id:q>" the
// first time (captures it), "<q>" afterwards.
std::string entry(const std::string& id, const std::string& q, const std::string& original,
                  const std::string& name, const std::string& label, const std::string& rule,
                  const std::string& cls, const std::string& size) {
    return R"({"id":")" + id + R"(","original_path":"<home>/)" + original +
           R"(","stored_path":"<qroot>/<)" + q + ">/" + name + R"(","label":")" + label +
           R"(","rule_id":")" + rule + R"(","class":")" + cls + R"(","size_bytes":<)" + size +
           R"(>,"quarantined_at":<n>,"expires_at":<n>})";
}

std::string logs_entry(const std::string& id) {
    return entry(id, "qL", "Library/Logs", "Logs", "Logs de aplicativos", "user-logs",
                 "regenerable", "L_size");
}
std::string cache_entry(const std::string& id) {
    return entry(id, "qC", "Movies/CacheClip", "CacheClip", "Cache do DaVinci Resolve",
                 "resolve-cache", "regenerable", "C_size");
}
std::string pref_entry(const std::string& id) {
    return entry(id, "qP", "Library/Preferences/com.example.broken.plist",
                 "com.example.broken.plist", "Preferência corrompida: com.example.broken.plist",
                 "fix-corrupt-preference", "recoverable", "P_size");
}

// Every entry of the reply's list (or of `moved`) expires `days` after it was quarantined.
auto expires_after(std::int64_t days, bool moved) {
    return [days, moved](const json& reply, Vars&) {
        const json& list = moved ? reply["ok"]["moved"] : reply["ok"];
        ASSERT_FALSE(list.empty());
        for (const auto& e : list)
            EXPECT_EQ(e["expires_at"].get<std::int64_t>() - e["quarantined_at"].get<std::int64_t>(),
                      days * kDay)
                << e.dump();
    };
}

TEST(CleanupCommands, ScanPlanExecuteRestoreAndPurge) {
    CleanupHome h;
    const auto& home = h.home;
    const auto& qroot = h.qroot;
    Driver d(h.options());
    Vars& v = h.vars;
    run_steps(
        d,
        {
            // Nothing scanned yet.
            {R"({"cmd":"plan_cleanup","args":{"ids":[]}})",
             R"({"err":"faça uma varredura primeiro"})"},
            {R"({"cmd":"execute_cleanup","args":{"ids":["x"]}})",
             R"({"err":"faça uma varredura primeiro"})"},
            {R"({"cmd":"quarantine_list"})",
             R"({"ok":[]})",
             {},
             [&](const json&, Vars&) { EXPECT_TRUE(fs::is_directory(qroot)); }},
            {R"({"cmd":"scan_disk","args":{"fast":true}})",
             R"({"ok":{"items":[<*>)",
             {},
             capture_findings},
            // An execution with nothing chosen still opens (creates) the quarantine.
            {R"({"cmd":"execute_cleanup","args":{"ids":[]}})",
             R"({"ok":{"moved":[],"failed":[],"bytes_moved":0}})",
             [&](Vars&) { fs::remove_all(qroot); },
             [&](const json&, Vars&) { EXPECT_TRUE(fs::is_directory(qroot)); }},
            // Resolve runs (the probe ignores case); the project can never be cleaned; a
            // repeated id selects once, an unknown one is passed over; report order is kept.
            {R"({"cmd":"plan_cleanup","args":{"ids":["<S>","nope","<C>","<L>","<L>"]}})",
             R"({"ok":{"ok":[{"id":"<L>"<*>}],"blocked":[{"item":{"id":"<C>"<*>},)"
             R"("reason":"feche o DaVinci Resolve antes de limpar"},{"item":{"id":"<S>"<*>},)"
             R"("reason":"Insubstituível: só pode ser arquivado, nunca apagado"}],)"
             R"("total_bytes":<L_size>}})",
             [&](Vars&) { write_text(h.running, "davinci resolve\n"); }},
            // The days are read from the settings at the moment of the execution.
            {R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":7}}})",
             R"({"ok":null})"},
            // Resolve closed: the fresh plan accepts the cache now.
            {R"({"cmd":"execute_cleanup","args":{"ids":["<S>","<P>","<C>","<L>"]}})",
             R"({"ok":{"moved":[)" + logs_entry("<id:qL>") + "," + cache_entry("<id:qC>") + "," +
                 pref_entry("<id:qP>") + R"(],"failed":[],"bytes_moved":<n:moved>}})",
             [&](Vars&) { write_text(h.running, ""); },
             [&](const json& reply, Vars& vars) {
                 expires_after(7, true)(reply, vars);
                 EXPECT_EQ(std::stoull(vars["moved"]), std::stoull(vars["L_size"]) +
                                                           std::stoull(vars["C_size"]) +
                                                           std::stoull(vars["P_size"]));
                 EXPECT_FALSE(fs::exists(home / "Library/Logs"));
                 EXPECT_TRUE(fs::exists(qroot / vars["qL"] / "Logs/app.log"));
                 EXPECT_TRUE(fs::exists(home / "Documents/Old/song.als"));
             }},
            // The same ids again, without a scan: the moved findings are gone and the planner
            // refuses them, so they are listed nowhere.
            {R"({"cmd":"execute_cleanup","args":{"ids":["<L>","<C>","<P>"]}})",
             R"({"ok":{"moved":[],"failed":[],"bytes_moved":0}})"},
            {R"({"cmd":"quarantine_list"})",
             R"({"ok":[)" + logs_entry("<qL>") + "," + cache_entry("<qC>") + "," +
                 pref_entry("<qP>") + "]}",
             {},
             expires_after(7, false)},
            // Something is back at the place the logs came from.
            {R"({"cmd":"quarantine_restore","args":{"id":"<qL>"}})",
             R"({"err":"já existe algo em <home>/Library/Logs; mova ou renomeie antes de restaurar"})",
             [&](Vars&) { fs::create_directories(home / "Library/Logs"); }},
            {R"({"cmd":"quarantine_restore","args":{"id":"<qL>"}})",
             R"({"ok":"<home>/Library/Logs"})", [&](Vars&) { fs::remove(home / "Library/Logs"); },
             [&](const json&, Vars& vars) {
                 EXPECT_TRUE(fs::exists(home / "Library/Logs/app.log"));
                 EXPECT_FALSE(fs::exists(qroot / vars["qL"]));
             }},
            {R"({"cmd":"quarantine_restore","args":{"id":"<qL>"}})",
             R"({"err":"item <qL> não encontrado na quarentena"})"},
            {R"({"cmd":"quarantine_purge_ids","args":{"ids":["<qC>","zzz"]}})",
             R"({"ok":<C_size>})",
             {},
             [&](const json&, Vars& vars) { EXPECT_FALSE(fs::exists(qroot / vars["qC"])); }},
            {R"({"cmd":"quarantine_purge_ids","args":{"ids":[]}})", R"({"ok":0})"},
            {R"({"cmd":"quarantine_purge_expired"})", R"({"ok":0})"},
            // The preference file's entry made to expire at the second it was quarantined.
            {R"({"cmd":"quarantine_purge_expired"})", R"({"ok":<P_size>})",
             [&](Vars&) {
                 json index = json::parse(read_text(qroot / "index.json"));
                 ASSERT_EQ(index.size(), 1u);
                 index[0]["expires_at"] = index[0]["quarantined_at"];
                 write_text(qroot / "index.json", index.dump(2));
             }},
            {R"({"cmd":"quarantine_list"})", R"({"ok":[]})"},
            // A later scan finds the restored logs again; 90 days now.
            {R"({"cmd":"scan_disk","args":{"fast":true}})", R"({"ok":{"items":[<*>)"},
            {R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":90}}})",
             R"({"ok":null})"},
            {R"({"cmd":"execute_cleanup","args":{"ids":["<L>"]}})",
             R"({"ok":{"moved":[)" + logs_entry("<id:qL>") +
                 R"(],"failed":[],"bytes_moved":<L_size>}})",
             {},
             expires_after(90, true)},
            {R"({"cmd":"quarantine_purge_all"})", R"({"ok":<L_size>})"},
            {R"({"cmd":"quarantine_list"})",
             R"({"ok":[]})",
             {},
             [&](const json&, Vars&) {
                 EXPECT_FALSE(fs::exists(home / "Library/Logs"));
                 EXPECT_EQ(read_text(qroot / "index.json"), "[]");
             }},
        },
        v);
    EXPECT_EQ(d.finish(), 0);
}

// The home folder in every form HOME can give it: whatever the cleanup moves into the
// quarantine can be restored and purged again. A form that cannot be settled (a ".." after a
// folder that does not exist) is refused before anything moves.
TEST(CleanupCommands, EveryFormOfTheHomeFolderGetsItsItemsBack) {
    struct Case {
        const char* name;
        std::string home_var;  // HOME as given; the driver runs in the fixture's base folder
        bool settled;
    };
    const std::vector<Case> cases = {
        {"absolute", "<base>/home", true},
        {"relative", "home", true},
        {"relative with dots", "./x/../home/", true},
        {"through a parent folder", "<base>/x/../home", true},
        {"ending in a parent step", "<base>/home/x/..", true},
        {"repeated separators and dots", "<base>//./home/", true},
        {"through a folder that does not exist", "<base>/missing/../home", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanupHome h;
        fs::create_directories(h.base.path() / "x");
        fs::create_directories(h.home / "x");
        Vars& v = h.vars;
        v["base"] = h.base.path().string();
        DriverOptions o = h.options();
        o.env = {"HOME=" + substitute(c.home_var, v)};
        o.cwd = h.base.path();
        const fs::path logs = h.home / "Library/Logs/app.log";
        if (!c.settled) {
            Driver d(o);
            run_steps(
                d,
                {{R"({"cmd":"scan_disk","args":{"fast":true}})",
                  R"({"err":"não achei a sua pasta pessoal"})"},
                 {R"({"cmd":"quarantine_list"})", R"({"err":"não achei a sua pasta pessoal"})"}},
                v);
            EXPECT_FALSE(fs::exists(h.base.path() / "missing"));
            EXPECT_EQ(d.finish(), 0);
            continue;
        }
        // The logs' finding: its id and size into L and L_size.
        const auto capture_logs = [](const json& reply, Vars& vars) {
            for (const auto& item : reply["ok"]["items"]) {
                if (item["rule_id"] != "user-logs") continue;
                vars["L"] = item["id"].get<std::string>();
                vars["L_size"] = num(item["size_bytes"].get<std::uint64_t>());
            }
            ASSERT_TRUE(vars.contains("L")) << reply.dump();
        };
        const std::string scan = R"({"cmd":"scan_disk","args":{"fast":true}})";
        const std::string clean = R"({"cmd":"execute_cleanup","args":{"ids":["<L>"]}})";
        const std::string moved =
            R"({"ok":{"moved":[{"id":"<id:qL>",<*>],"failed":[],"bytes_moved":<L_size>}})";
        // Each run of steps in a driver of its own, as when the application is started again:
        // the quarantine then holds only what its index and folders say.
        const std::vector<std::vector<Step>> runs = {
            {{scan, R"({"ok":{"items":[<*>)", {}, capture_logs},
             {clean, moved, {}, [&](const json&, Vars&) { EXPECT_FALSE(fs::exists(logs)); }}},
            {{R"({"cmd":"quarantine_restore","args":{"id":"<qL>"}})",
              R"({"ok":"<home>/Library/Logs"})",
              {},
              [&](const json&, Vars&) { EXPECT_TRUE(fs::exists(logs)); }},
             {scan, R"({"ok":{"items":[<*>)", {}, capture_logs},
             {clean, moved}},
            {{R"({"cmd":"quarantine_purge_ids","args":{"ids":["<qL>"]}})", R"({"ok":<L_size>})"},
             {R"({"cmd":"quarantine_list"})",
              R"({"ok":[]})",
              {},
              [&](const json&, Vars& vars) {
                  EXPECT_FALSE(fs::exists(logs));
                  EXPECT_FALSE(fs::exists(h.qroot / vars["qL"]));
              }}},
        };
        for (const auto& steps : runs) {
            Driver run(o);
            run_steps(run, steps, v);
            EXPECT_EQ(run.finish(), 0);
            if (::testing::Test::HasFatalFailure()) break;
        }
    }
}

// The data folder a link to a folder outside the home, and the Trash a link to Library: the
// scan offers the Trash's "Application Support", which holds the data folder's link and another
// application's files. Cleaning it would take the way to the quarantine along and leave the next
// start with an empty one: it is refused and stays, while the logs chosen with it are cleaned
// and listed as always.
TEST(CleanupCommands, DataFolderReachedThroughLinksStaysInPlace) {
    CleanupHome h;
    const fs::path outside = h.base.path() / "outside/Sorvane";
    fs::create_directories(outside);
    fs::create_directories(h.data.parent_path());
    fs::create_symlink(outside, h.data);
    fs::create_symlink(h.home / "Library", h.home / ".Trash");
    write_file(h.home / "Library/Application Support/Other/state.bin", 64 * 1024);
    const fs::path trashed = h.home / ".Trash/Application Support";
    // The Trash's finding that is Library's "Application Support", into T.
    const auto capture = [&](const json& reply, Vars& vars) {
        capture_findings(reply, vars);
        for (const auto& item : reply["ok"]["items"]) {
            if (item["path"] == trashed.string()) vars["T"] = item["id"].get<std::string>();
        }
        ASSERT_TRUE(vars.contains("T")) << reply.dump();
    };
    const auto in_place = [&](const json&, Vars&) {
        EXPECT_TRUE(fs::is_symlink(h.data));
        EXPECT_EQ(fs::read_symlink(h.data), outside);
        EXPECT_TRUE(fs::exists(trashed / "Other/state.bin"));
    };
    {
        Driver d(h.options());
        run_steps(
            d,
            {
                {R"({"cmd":"scan_disk","args":{"fast":true}})",
                 R"({"ok":{"items":[<*>)",
                 {},
                 capture},
                {R"({"cmd":"plan_cleanup","args":{"ids":["<T>","<L>"]}})",
                 R"({"ok":{"ok":[{"id":"<L>"<*>}],"blocked":[{"item":{"id":"<T>"<*>},)"
                 R"("reason":"contém a quarentena do Sorvane"}],"total_bytes":<L_size>}})",
                 {},
                 in_place},
                {R"({"cmd":"execute_cleanup","args":{"ids":["<T>","<L>"]}})",
                 R"({"ok":{"moved":[)" + logs_entry("<id:qL>") +
                     R"(],"failed":[],"bytes_moved":<L_size>}})",
                 {},
                 [&](const json& reply, Vars& vars) {
                     in_place(reply, vars);
                     EXPECT_TRUE(fs::exists(outside / "Quarantine" / vars["qL"] / "Logs/app.log"));
                 }},
            },
            h.vars);
        EXPECT_EQ(d.finish(), 0);
    }
    // The next start finds the quarantine where the last one left it.
    Driver next(h.options());
    run_steps(next, {{R"({"cmd":"quarantine_list"})", R"({"ok":[)" + logs_entry("<qL>") + "]}"}},
              h.vars);
    EXPECT_EQ(next.finish(), 0);
}

TEST(SettingsCommands, WhatIsSavedAndWhatIsRefused) {
    CleanupHome h;
    const fs::path file = h.data / "settings.json";
    const std::string days_text = R"({"err":"a quarentena aceita 7, 30 ou 90 dias"})";
    const std::string frame = R"({"err":"invalid args `settings` for command `set_settings`: )";
    auto set = [](const std::string& settings) {
        return R"({"cmd":"set_settings","args":{"settings":)" + settings + "}}";
    };
    const std::string get = R"({"cmd":"get_settings"})";
    Driver d(h.options());
    run_steps(
        d,
        {
            {get,
             R"({"ok":{"protected_dirs":[],"quarantine_days":30}})",
             {},
             [&](const json&, Vars&) { EXPECT_FALSE(fs::exists(file)); }},
            {set(R"({"quarantine_days":7})"), R"({"ok":null})"},
            {get, R"({"ok":{"protected_dirs":[],"quarantine_days":7}})"},
            // Paths as written: not expanded, not checked, repetitions kept.
            {set(R"({"protected_dirs":["/a","~/b","/a","relativa/ç"],"quarantine_days":90})"),
             R"({"ok":null})"},
            {get,
             R"({"ok":{"protected_dirs":["/a","~/b","/a","relativa/ç"],"quarantine_days":90}})"},
            // A key left out takes its default, not the value saved before.
            {set(R"({"quarantine_days":90})"), R"({"ok":null})"},
            {get, R"({"ok":{"protected_dirs":[],"quarantine_days":90}})"},
            // Other keys are dropped.
            {set(R"({"tema":"escuro","quarantine_days":30,"protected_dirs":["/x"]})"),
             R"({"ok":null})",
             {},
             [&](const json&, Vars&) {
                 const std::string text = read_text(file);
                 EXPECT_EQ(text.find("tema"), std::string::npos) << text;
             }},
            {get, R"({"ok":{"protected_dirs":["/x"],"quarantine_days":30}})"},
            // Refused: nothing saved.
            {set(R"({"quarantine_days":8})"), days_text},
            {set(R"({"quarantine_days":0})"), days_text},
            {set(R"({"quarantine_days":365,"protected_dirs":[]})"), days_text},
            {set(R"({"quarantine_days":30.0})"),
             frame + R"(invalid type: floating point `30.0`, expected u32"})"},
            {set(R"({"quarantine_days":-7})"),
             frame + R"(invalid value: integer `-7`, expected u32"})"},
            {set(R"({"quarantine_days":4294967296})"),
             frame + R"(invalid value: integer `4294967296`, expected u32"})"},
            {set(R"({"protected_dirs":"/x"})"),
             frame + R"(invalid type: string \"/x\", expected a sequence"})"},
            {set(R"([30])"), frame + R"(invalid type: sequence, expected struct Settings"})"},
            {get, R"({"ok":{"protected_dirs":["/x"],"quarantine_days":30}})"},
            // The empty object saves the defaults.
            {set("{}"), R"({"ok":null})"},
            {get, R"({"ok":{"protected_dirs":[],"quarantine_days":30}})"},
        },
        h.vars);
    EXPECT_EQ(d.finish(), 0);
}

TEST(CleanupCommands, DataFolderThatCannotBeCreated) {
    CleanupHome h;
    // The data folder's parent is a file: neither the settings nor the quarantine can be
    // written, and each command says so with the system's text.
    write_text(h.home / "Library/Application Support", "");
    const std::string not_dir = R"x({"err":"Not a directory (os error 20)"})x";
    Driver d(h.options());
    run_steps(
        d,
        {
            {R"({"cmd":"get_settings"})", R"({"ok":{"protected_dirs":[],"quarantine_days":30}})"},
            {R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":7}}})", not_dir},
            {R"({"cmd":"quarantine_list"})", not_dir},
            {R"({"cmd":"quarantine_restore","args":{"id":"x"}})", not_dir},
            {R"({"cmd":"quarantine_purge_ids","args":{"ids":[]}})", not_dir},
            {R"({"cmd":"quarantine_purge_all"})", not_dir},
            {R"({"cmd":"quarantine_purge_expired"})", not_dir},
            {R"({"cmd":"scan_disk","args":{"fast":true}})",
             R"({"ok":{"items":[<*>)",
             {},
             capture_findings},
            {R"({"cmd":"plan_cleanup","args":{"ids":["<L>"]}})",
             R"({"ok":{"ok":[{"id":"<L>"<*>}],"blocked":[],"total_bytes":<L_size>}})"},
            // Nothing is moved when the quarantine cannot be opened.
            {R"({"cmd":"execute_cleanup","args":{"ids":["<L>"]}})",
             not_dir,
             {},
             [&](const json&, Vars&) { EXPECT_TRUE(fs::exists(h.home / "Library/Logs/app.log")); }},
        },
        h.vars);
    EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace sorvane_shell_test

/*
 * Tests the health checks, which turn corrupt preference files, broken launch agents, low disk
 * space and repeated crash reports into Issue values, with a FoundItem fix for each bad file. The
 * HealthTest fixture builds a temporary home and an Env for it. Its Options report a half-empty
 * volume and a clock fixed when the fixture was built, so only the step under test raises issues.
 * Helpers write XML property lists and set file times. Each test then runs health::check or one
 * step and compares whole Issue values, whose ids come from disk::short_hash of the rule id, a bar
 * and the file path.
 */
#include "sorvane_core/health.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "health_steps.hpp"
#include "sorvane_core/disk.hpp"

namespace fs = std::filesystem;
namespace health = sorvane_core::health;
using sorvane_core::Env;
using sorvane_core::FoundItem;
using sorvane_core::Issue;
using sorvane_core::RiskClass;
using sorvane_core::Severity;

namespace {

const fs::path kPlutil = sorvane_test::plutil_stand_in();

// Wraps a dict body in a complete XML property list, so an empty body gives a valid empty dict and
// the other helpers' output gives keyed entries.
std::string plist(const std::string& dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           dict_body + "</dict></plist>\n";
}

// The launch agent check reads this string as the program the agent starts.
std::string program(const std::string& p) {
    return "<key>Program</key><string>" + p + "</string>";
}
// The path goes in as the first array element, followed by a fixed flag, so the cases test that
// only the first element is taken as the program.
std::string arguments(const std::string& first) {
    return "<key>ProgramArguments</key><array><string>" + first +
           "</string><string>--flag</string></array>";
}

// Sets both the access and the modification time to t, split into whole seconds and the nanosecond
// remainder. AT_SYMLINK_NOFOLLOW changes a link itself rather than its target. The ASSERT returns
// only from this void helper, so the calling test keeps running after a failure.
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    struct timespec ts[2];
    // The same time fills both entries: index 0 is the access time, index 1 the modification time.
    for (auto& x : ts) {
        x.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
        x.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The fixture gives every test its own temporary home, so files written by one test never reach
// another.
class HealthTest : public ::testing::Test {
  protected:
    // These are the three folders the health steps read, all under the temporary home.
    fs::path prefs() const { return home_ / "Library/Preferences"; }
    fs::path agents() const { return home_ / "Library/LaunchAgents"; }
    fs::path reports() const { return home_ / "Library/Logs/DiagnosticReports"; }

    // Options that see a roomy volume, so only the step under test speaks.
    health::Options opts() const {
        health::Options o;
        o.plutil = kPlutil;
        // The volume holds 1,000,000,000,000 bytes with 500,000,000,000 free. That is far above
        // both low-disk rules pinned in LowDiskThresholds, so the disk step stays silent.
        o.volume_usage = [](const fs::path&) {
            return std::optional<sorvane_core::disk::VolumeUsage>{
                {1'000'000'000'000ULL, 500'000'000'000ULL}};
        };
        // With a fixed now, file ages and the 30-day crash window are measured against the
        // fixture's clock rather than a moving one.
        o.now = now_;
        return o;
    }

    // Members are initialized in declaration order, so tmp_ must come before home_, and home_
    // before env_, which is built from it.
    sorvane_test::TempDir tmp_;
    fs::path home_ = tmp_.path();
    Env env_ = Env::for_home(home_);
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// Only regular files whose extension is exactly lower-case .plist are kept. An upper-case
// extension, a bare ".plist" name, no extension, a folder and a symlink are all dropped. A missing
// folder gives an empty list, not an error.
TEST_F(HealthTest, PlistsInKeepsOnlyRegularDotPlistFiles) {
    sorvane_test::write_text(prefs() / "com.example.plist", plist(""));
    sorvane_test::write_text(prefs() / "com.example.PLIST", plist(""));
    sorvane_test::write_text(prefs() / ".plist", plist(""));
    sorvane_test::write_text(prefs() / "noext", plist(""));
    sorvane_test::make_dir(prefs() / "folder.plist");
    sorvane_test::make_symlink(prefs() / "com.example.plist", prefs() / "agent.plist");

    EXPECT_EQ(health::plists_in(prefs()), std::vector<fs::path>{prefs() / "com.example.plist"});
    EXPECT_TRUE(health::plists_in(home_ / "missing").empty());
}

// A file that fails to parse gives exactly one issue, and the fix item repeats that issue's id,
// title and detail. The id is the 12-character short_hash of "fix-corrupt-preference", a bar and
// the full path. The valid preference beside it raises nothing.
TEST_F(HealthTest, CorruptPreferenceGivesIssueAndFixItemWithStableId) {
    sorvane_test::write_text(prefs() / "com.good.plist", plist("<key>a</key><true/>"));
    const fs::path bad = sorvane_test::write_text(prefs() / "com.bad.plist", "not a plist");

    const auto r = health::check(env_, opts());
    const std::string id = sorvane_core::disk::short_hash("fix-corrupt-preference|" + bad.native());
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0],
              (Issue{id, "Preferência corrompida: com.bad.plist",
                     "O arquivo está danificado e pode causar erros no app. Vai para a "
                     "quarentena e o app cria um novo.",
                     Severity::warning, true}));
    ASSERT_EQ(r.fixes.size(), 1u);
    const FoundItem& f = r.fixes[0];
    EXPECT_EQ(f.id, id);
    EXPECT_EQ(f.id.size(), 12u);
    EXPECT_EQ(f.rule_id, "fix-corrupt-preference");
    EXPECT_EQ(f.app, "Sistema");
    EXPECT_EQ(f.label, r.issues[0].title);
    EXPECT_EQ(f.description, r.issues[0].detail);
    EXPECT_EQ(f.cls, RiskClass::recoverable);
    EXPECT_EQ(f.path, bad);
    // The size is the file's allocated size, not its length.
    EXPECT_EQ(f.size_bytes, sorvane_test::allocated_size(bad));
    // The file is written just after now_ was taken, so its age comes out as zero days.
    EXPECT_EQ(f.age_days, std::optional<std::uint64_t>(0));
    EXPECT_TRUE(f.requires_closed.empty());

    // A second run gives equal fixes, so ids and fields rest only on the path and the file's
    // state.
    EXPECT_EQ(health::check(env_, opts()).fixes, r.fixes);
}

// When the plutil path does not exist, neither the unparsable preference nor the agent naming a
// missing program is reported. plutil_ok answers true for the corrupt file: a tool that cannot run
// is not taken as proof that a file is damaged.
TEST_F(HealthTest, MissingToolReportsNoFile) {
    sorvane_test::write_text(prefs() / "com.bad.plist", "not a plist");
    sorvane_test::write_text(agents() / "gone.plist", plist(program("/nowhere/tool")));
    auto o = opts();
    o.plutil = home_ / "no-such-plutil";
    const auto r = health::check(env_, o);
    EXPECT_TRUE(r.issues.empty());
    EXPECT_TRUE(r.fixes.empty());
    EXPECT_TRUE(health::plutil_ok(o.plutil, prefs() / "com.bad.plist"));
}

TEST_F(HealthTest, LaunchAgentsReportDamagedFilesAndMissingPrograms) {
    const fs::path real = sorvane_test::write_text(home_ / "bin/tool", "#!/bin/sh\n");
    sorvane_test::make_symlink(home_ / "bin/removed", home_ / "bin/dangling");
    const std::string missing = (home_ / "bin/missing").native();
    const std::string dangling = (home_ / "bin/dangling").native();

    struct Case {
        std::string file;
        std::string content;
        std::string detail;  // empty: not reported
    };
    const std::string gone1 = "Inicia " + missing +
                              ", que não existe mais (app desinstalado). Vai "
                              "para a quarentena.";
    const std::string gone2 =
        "Inicia " + dangling + ", que não existe mais (app desinstalado). Vai para a quarentena.";
    const std::string gone3 =
        "Inicia /VolumesBackup/tool, que não existe mais (app desinstalado). Vai para a "
        "quarentena.";
    // An unparsable file is damaged. Program is used when it is a string, and ProgramArguments'
    // first element otherwise. An empty Program string is not replaced by the arguments and is not
    // reported. A bare name such as "tool" is not checked. Paths under "/Volumes/" are skipped,
    // but "/VolumesBackup" is not under it and is reported. A dangling symlink counts as missing.
    // An agent with no program, or whose root is an array, is not reported.
    const std::vector<Case> cases = {
        {"a.damaged.plist", "<plist><dict>",
         "O arquivo está corrompido e o macOS registra erro ao iniciar. Vai para a quarentena."},
        {"b.program.plist", plist(program(missing)), gone1},
        {"c.args.plist", plist(arguments(missing)), gone1},
        {"d.bare.plist", plist(arguments("tool")), ""},
        {"e.empty-program.plist", plist(program("") + arguments(missing)), ""},
        {"f.volumes.plist", plist(program("/Volumes/Backup/tool")), ""},
        {"g.volumesx.plist", plist(program("/VolumesBackup/tool")), gone3},
        {"h.dangling.plist", plist(program(dangling)), gone2},
        {"i.present.plist", plist(program(real.native())), ""},
        {"j.not-string.plist", plist("<key>Program</key><integer>3</integer>" + arguments(missing)),
         gone1},
        {"k.no-program.plist", plist("<key>Label</key><string>x</string>"), ""},
        {"l.array.plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>/x</string></array>"
         "</plist>",
         ""},
    };
    // Written in reverse so that the sorted output does not come from the creation order.
    for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
        sorvane_test::write_text(agents() / it->file, it->content);
    }

    // Issues are expected in file-name order, a through l, which is the order want_issues is built
    // in.
    const auto r = health::check(env_, opts());
    std::vector<Issue> want_issues;
    for (const auto& c : cases) {
        if (c.detail.empty()) continue;
        const fs::path p = agents() / c.file;
        want_issues.push_back(
            Issue{sorvane_core::disk::short_hash("fix-broken-launch-agent|" + p.native()),
                  "Item de inicialização quebrado: " + c.file, c.detail, Severity::warning, true});
    }
    EXPECT_EQ(r.issues, want_issues);
    // Fixes pair with issues by index, each carrying the issue's id and detail under the
    // launch-agent rule.
    ASSERT_EQ(r.fixes.size(), want_issues.size());
    for (std::size_t i = 0; i < r.fixes.size(); ++i) {
        EXPECT_EQ(r.fixes[i].id, want_issues[i].id);
        EXPECT_EQ(r.fixes[i].rule_id, "fix-broken-launch-agent");
        EXPECT_EQ(r.fixes[i].description, want_issues[i].detail);
    }
}

// Only a file that was read and failed to parse is damaged, and only a program the system says
// does not exist is gone: files this process may not read are left alone (cleaning their fix
// items would move good files away).
TEST_F(HealthTest, FilesThatCannotBeReadAreNotCalledBroken) {
    if (!sorvane_test::permission_bits_apply()) {
        GTEST_SKIP() << "this process ignores permission bits";
    }
    const fs::path pref = sorvane_test::write_text(prefs() / "com.locked.plist", plist(""));
    const fs::path agent = sorvane_test::write_text(agents() / "locked.plist", plist(""));
    const fs::path hidden = sorvane_test::write_text(home_ / "locked/bin/tool", "#!/bin/sh\n");
    sorvane_test::write_text(agents() / "in-locked-folder.plist", plist(program(hidden.native())));
    const std::string missing = (home_ / "bin/missing").native();
    const fs::path gone =
        sorvane_test::write_text(agents() / "gone.plist", plist(program(missing)));
    // Mode 0 makes the two files unreadable. On the folder it blocks lookups inside it, so the
    // existence of the program in it cannot be settled.
    ASSERT_EQ(::chmod(pref.c_str(), 0), 0);
    ASSERT_EQ(::chmod(agent.c_str(), 0), 0);
    ASSERT_EQ(::chmod((home_ / "locked").c_str(), 0), 0);

    // The folder's permissions are restored right after the check, so the temporary home can be
    // removed afterwards.
    const auto r = health::check(env_, opts());
    ::chmod((home_ / "locked").c_str(), 0755);
    // Only gone.plist is reported. The locked preference, the locked agent and the agent whose
    // program sits in the locked folder give nothing.
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(
        r.issues[0].detail,
        "Inicia " + missing + ", que não existe mais (app desinstalado). Vai para a quarentena.");
    ASSERT_EQ(r.fixes.size(), 1u);
    EXPECT_EQ(r.fixes[0].path, gone);
}

TEST_F(HealthTest, LowDiskThresholds) {
    struct Case {
        std::optional<sorvane_core::disk::VolumeUsage> vol;
        std::string title;  // empty: no issue
    };
    // Fields are total then free. An issue appears when free space is below 10,000,000,000 bytes,
    // or below a tenth of a non-zero total. 9,999,999,999 of 1e15 is under 10 GB and formats as
    // "10,0 GB". 150 GB of 2 TB is 7.5%. 10 GB of 50 GB is 20% and not under 10 GB. A total of 0
    // leaves only the 10 GB rule. No usage at all gives no issue.
    const std::vector<Case> cases = {
        {{{1'000'000'000'000'000ULL, 9'999'999'999ULL}}, "Pouco espaço livre: 10,0 GB"},
        {{{50'000'000'000ULL, 10'000'000'000ULL}}, ""},
        {{{2'000'000'000'000ULL, 150'000'000'000ULL}}, "Pouco espaço livre: 150,0 GB"},
        {{{100'000'000'000ULL, 10'000'000'000ULL}}, ""},  // exactly 10 %
        {{{0, 20'000'000'000ULL}}, ""},                   // total 0: first rule only
        {{{0, 5'000'000'000ULL}}, "Pouco espaço livre: 5,0 GB"},
        {std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto o = opts();
        // The lambda captures c by reference, and it checks that usage is asked for the home
        // folder.
        o.volume_usage = [&](const fs::path& p) {
            EXPECT_EQ(p, home_);
            return c.vol;
        };
        const auto r = health::check(env_, o);
        if (c.title.empty()) {
            // The message is built only when the expectation fails, that is when issues is
            // non-empty, so front() has an element.
            EXPECT_TRUE(r.issues.empty()) << r.issues.front().title;
            continue;
        }
        ASSERT_EQ(r.issues.size(), 1u) << c.title;
        // The low-disk issue has the fixed id "low-disk-space" and its last field false, and it
        // yields no fix item.
        EXPECT_EQ(r.issues[0], (Issue{"low-disk-space", c.title,
                                      "O computador fica lento e instável com o disco quase cheio. "
                                      "Libere espaço (a limpeza ajuda) ou mova arquivos grandes.",
                                      Severity::warning, false}));
        EXPECT_TRUE(r.fixes.empty());
    }
}

// The cases fix the rules by example. The text before the date is the app, with surrounding white
// space trimmed, including non-breaking space. "Foo-1999" keeps 1999 as part of the name. A year
// of 2124, no year, nothing after the year, or an empty name give no app.
TEST(HealthNames, AppFromReport) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Editor-2025-03-02-1015.ips", "Editor"},
        {"Player_2024-11-30_host.crash", "Player"},
        {"Foo-1999-2024-01-01.ips", "Foo-1999"},
        {"-2024-01-01.ips", std::nullopt},
        {"   -2024-01-01.ips", std::nullopt},     // empty after trimming: no later position
        {" My App\u00a0-2024-01.ips", "My App"},  // Unicode white space trimmed
        {"App-2024", std::nullopt},               // nothing after the year
        {"App-20245", "App"},
        {"App-2124-01-01.ips", std::nullopt},
        {"App.ips", std::nullopt},
    };
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(health::app_from_report(name), want) << name;
    }
}

// The result is the last path component, and a trailing slash yields the folder before it. Root,
// "..", and an empty path give an empty name. Bytes that are not valid text come back replaced.
TEST(HealthNames, FileName) {
    EXPECT_EQ(health::file_name("/a/b/com.x.plist"), "com.x.plist");
    EXPECT_EQ(health::file_name("/a/b/"), "b");
    EXPECT_EQ(health::file_name("/"), "");
    EXPECT_EQ(health::file_name("/a/.."), "");
    EXPECT_EQ(health::file_name(""), "");
    EXPECT_EQ(health::file_name("/a/x\xff\xe2\x82y"), "x\xef\xbf\xbd\xef\xbf\xbdy");
}

// Reports count only if their modification time lies strictly inside 30 days, which is 2,592,000
// seconds. A report exactly that old is left out; one second newer is counted. The extension check
// ignores case (.IPS counts), and .crash counts as well.
TEST_F(HealthTest, CrashReportsCountedInTheLastThirtyDays) {
    using std::chrono::seconds;
    const auto recent = now_ - seconds(3600);
    auto report = [&](const std::string& name, std::chrono::system_clock::time_point t) {
        const fs::path p = sorvane_test::write_text(reports() / name, "{}");
        set_mtime(p, t);
    };
    // Five apps: 5, 4, 4 and 3 recent reports, and one with only two.
    for (int i = 0; i < 5; ++i) report("Zeta-2025-01-0" + std::to_string(i) + ".ips", recent);
    for (int i = 0; i < 4; ++i) report("Beta_2025-01-0" + std::to_string(i) + ".crash", recent);
    for (int i = 0; i < 4; ++i) report("Alpha-2025-01-0" + std::to_string(i) + ".IPS", recent);
    for (int i = 0; i < 3; ++i) report("Gamma-2025-01-0" + std::to_string(i) + ".ips", recent);
    for (int i = 0; i < 2; ++i) report("Two-2025-01-0" + std::to_string(i) + ".ips", recent);
    // Not counted: exactly at the cutoff, another extension, no application name.
    report("Two-2025-02-01.ips", now_ - seconds(2'592'000));
    report("Two-2025-02-02.txt", recent);
    report("-2025-02-03.ips", recent);
    // A folder with a matching name counts like a file.
    sorvane_test::make_dir(reports() / "Two-2025-02-04.ips");
    set_mtime(reports() / "Two-2025-02-04.ips", now_ - seconds(2'591'999));

    const auto issues = health::crash_issues(env_, opts());
    const std::string detail =
        "Atualize ou reinstale o app. Se continuar, apague as preferências dele em Modo avançado.";
    auto crash = [&](const std::string& app, int n) {
        return Issue{"crashes-" + sorvane_core::disk::short_hash(app),
                     app + " travou " + std::to_string(n) + " vezes em 30 dias", detail,
                     Severity::info, false};
    };
    // Zeta comes first with 5. Alpha and Beta tie at 4 and come in name order. Gamma and Two are
    // not listed.
    EXPECT_EQ(issues, (std::vector<Issue>{crash("Zeta", 5), crash("Alpha", 4), crash("Beta", 4)}));

    // Three reports of "Two" now count; the exact-cutoff one still does not.
    report("Two-2025-02-05.ips", recent);
    // Remove the bigger apps so that Two shows.
    for (const char* app : {"Zeta-", "Beta_", "Alpha-"}) {
        for (int i = 0; i < 5; ++i) {
            // Alpha and Beta have only four files each. The fifth remove finds nothing and just
            // returns false.
            const std::string ext = app[0] == 'B' ? ".crash" : (app[0] == 'A' ? ".IPS" : ".ips");
            fs::remove(reports() / (std::string(app) + "2025-01-0" + std::to_string(i) + ext));
        }
    }
    // With the larger apps gone, Two has 4 reports (two old names, the folder and the new one),
    // which puts it ahead of Gamma's 3.
    EXPECT_EQ(health::crash_issues(env_, opts()),
              (std::vector<Issue>{crash("Two", 4), crash("Gamma", 3)}));
}

// A report dated after the year 2262 lies after the cutoff: it counts (its time is compared as
// the file system gives it, never squeezed into the standard clock's nanosecond count).
TEST_F(HealthTest, CrashReportsDatedAfter2262Count) {
    for (int i = 0; i < 3; ++i) {
        const fs::path p = sorvane_test::write_text(
            reports() / ("Futuro-2025-03-0" + std::to_string(i) + ".ips"), "{}");
        // set_mtime_secs reports whether the time was stored. If it was not, the test skips
        // instead of failing.
        if (!sorvane_test::set_mtime_secs(p, sorvane_test::kYear2400)) {
            GTEST_SKIP() << "the file system cannot keep a time in the year 2400";
        }
    }
    const auto issues = health::crash_issues(env_, opts());
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].title, "Futuro travou 3 vezes em 30 dias");
}

// Issues come in step order: preferences sorted by name, then launch agents, low disk and crashes.
// Free space of 1,000 bytes on a 100,000,000,000-byte volume formats as "1,0 KB".
TEST_F(HealthTest, IssuesComeInStepOrder) {
    sorvane_test::write_text(prefs() / "b.plist", "broken");
    sorvane_test::write_text(prefs() / "a.plist", "broken");
    sorvane_test::write_text(agents() / "x.plist", plist(program("/gone/tool")));
    for (int i = 0; i < 3; ++i) {
        sorvane_test::write_text(reports() / ("App-2025-01-0" + std::to_string(i) + ".ips"), "");
    }
    auto o = opts();
    o.volume_usage = [](const fs::path&) {
        return std::optional<sorvane_core::disk::VolumeUsage>{{100'000'000'000ULL, 1'000ULL}};
    };
    const auto r = health::check(env_, o);
    std::vector<std::string> titles;
    for (const auto& i : r.issues) titles.push_back(i.title);
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "Preferência corrompida: a.plist", "Preferência corrompida: b.plist",
                          "Item de inicialização quebrado: x.plist", "Pouco espaço livre: 1,0 KB",
                          "App travou 3 vezes em 30 dias"}));
    // Only the two preferences and the agent give fixes; low disk and crashes add none.
    ASSERT_EQ(r.fixes.size(), 3u);
    EXPECT_EQ(r.fixes[0].path, prefs() / "a.plist");
    EXPECT_EQ(r.fixes[2].path, agents() / "x.plist");
}

}  // namespace

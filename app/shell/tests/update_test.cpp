// The update commands as the page meets them, through the real sorvane-headless binary, against
// a loopback HTTPS server with a test authority, a key pair made by the test and a bundle laid
// out in a temporary folder (the headless driver's test-only --update-* options).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "commands.hpp"
#include "dispatcher.hpp"
#include "script.hpp"
#include "sorvane_host/runtime.hpp"
#include "sorvane_host/update.hpp"
#include "update_site.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvane_shell_test::Driver;
using sorvane_shell_test::DriverOptions;
using ::testing::HasSubstr;
using update_testkit::BundleSpec;
using update_testkit::Response;
using update_testkit::Signer;
using update_testkit::Tarball;
using update_testkit::UpdateSite;

const std::string kConnection =
    "Não consegui falar com o servidor de atualizações. Confira a internet e tente de novo.";
const std::string kSecurity =
    "A atualização não passou na conferência de segurança e não foi instalada. Baixe a versão "
    "nova pelo site.";
const std::string kLink =
    "Para atualizar sozinho, o Sorvane precisa abrir direto da pasta Aplicativos (sem atalhos no "
    "caminho). Baixe a versão nova pelo site.";
const std::string kNotInstalled =
    "A atualização automática só funciona no Sorvane instalado (o aplicativo da pasta "
    "Aplicativos).";
const std::string kRunning = "A atualização já está em andamento.";
const std::string kUpToDate = "O Sorvane já está na versão mais recente.";

std::string general(const std::string& detail) {
    return "Não foi possível atualizar agora. Baixe a versão nova pelo site. (" + detail + ")";
}

// The events and the reply of one command.
struct Answer {
    std::vector<json> events;
    std::optional<json> reply;  // none: the driver ended without replying
};

Answer ask(Driver& d, const std::string& cmd) {
    d.send_line(json{{"cmd", cmd}}.dump());
    Answer a;
    while (auto line = d.read_line()) {
        json j = json::parse(*line);
        if (j.contains("event")) {
            a.events.push_back(std::move(j));
            continue;
        }
        a.reply = std::move(j);
        break;
    }
    return a;
}

std::string err_of(const Answer& a) {
    if (!a.reply || !a.reply->contains("err"))
        return "(no error: " + (a.reply ? a.reply->dump() : "none") + ")";
    return (*a.reply)["err"].get<std::string>();
}

std::string archive_of(const std::string& version, std::size_t filler = 0) {
    BundleSpec spec;
    spec.version = version;
    spec.filler = filler;
    spec.marker = "version " + version;
    return update_testkit::bundle_archive(spec);
}

class UpdateCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(apps_);
        fs::create_directories(tmpdir_);
        bundle_ = update_testkit::lay_out_bundle(apps_, "Sorvane.app");
        exe_ = bundle_ / "Contents/MacOS/sorvane";
        before_ = update_testkit::fingerprint(bundle_);
    }

    std::vector<std::string> args(const fs::path& exe) const {
        return {"--update-endpoint",   site_.endpoint(),
                "--update-pubkey",     site_.signer.public_key(),
                "--update-ca",         site_.ca_file().string(),
                "--update-executable", exe.string(),
                "--update-timeout",    "3"};
    }
    DriverOptions options(const fs::path& exe) const {
        DriverOptions o;
        o.args = args(exe);
        o.env = {"TMPDIR=" + tmpdir_.string(), "no_proxy=127.0.0.1,localhost"};
        return o;
    }
    DriverOptions options() const { return options(exe_); }

    // The manifest of `version` at the archive's address, signed over `archive` for `signed_for`.
    void offer(const std::string& version, const std::string& archive,
               const std::string& signed_for) {
        site_.archive(archive);
        site_.manifest(
            site_
                .release_manifest(version,
                                  site_.signer.sign(archive, Signer::release_comment(signed_for)))
                .dump());
    }

    // Nothing is left of an install in the temporary folder or beside the bundle.
    void expect_no_leftovers() const {
        EXPECT_TRUE(fs::is_empty(tmpdir_)) << "scratch folders are removed";
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(apps_))
            if (e.path().filename() != update_testkit::kRestartRecord)
                beside.push_back(e.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"Sorvane.app"});
    }

    UpdateSite site_;
    fs::path apps_ = site_.folder.path() / "Applications";
    fs::path tmpdir_ = site_.folder.path() / "tmp";
    fs::path bundle_;
    fs::path exe_;
    std::string before_;
};

TEST_F(UpdateCommands, CheckAnswersPerManifest) {
    const std::string url = site_.archive_url();
    struct Case {
        const char* what;
        std::string manifest;
        int status;
        json expected;  // the reply line
    };
    auto info = [](const std::string& version, const std::string& notes, const std::string& date) {
        return json{
            {"ok", {{"version", version}, {"current", "0.1.1"}, {"notes", notes}, {"date", date}}}};
    };
    auto plat = [&](const std::string& key, const std::string& version = "0.1.2") {
        return json{{"version", version},
                    {"platforms", {{key, {{"url", url}, {"signature", "c2ln"}}}}}}
            .dump();
    };
    const Case cases[] = {
        {"204", "", 204, json{{"ok", nullptr}}},
        {"404", "nada", 404, json{{"err", kConnection}}},
        {"500", "erro", 500, json{{"err", kConnection}}},
        {"equal", R"({"version":"0.1.1"})", 200, json{{"ok", nullptr}}},
        {"lower", R"({"version":"0.0.9"})", 200, json{{"ok", nullptr}}},
        {"pre-release of the same version", R"({"version":"0.1.1-rc.1"})", 200,
         json{{"ok", nullptr}}},
        {"build metadata above", plat("darwin-x86_64-app", "0.1.1+7"), 200,
         info("0.1.1+7", "", "")},
        {"v prefix", plat("darwin-x86_64-app", "vv0.1.2"), 200, info("0.1.2", "", "")},
        {"the Part's date",
         json{{"version", "0.1.2"},
              {"notes", "Notas"},
              {"pub_date", "2025-03-01T12:00:00Z"},
              {"url", url},
              {"signature", "s"}}
             .dump(),
         200, info("0.1.2", "Notas", "2025-03-01 12:00:00.0 +00:00:00")},
        {"a year above 9999",
         json{{"version", "0.1.2"},
              {"pub_date", "+12025-03-01T12:30:05.5-03:00"},
              {"url", url},
              {"signature", "s"}}
             .dump(),
         200, info("0.1.2", "", "+12025-03-01 12:30:05.5 -03:00:00")},
        {"bad date", R"({"version":"0.1.2","pub_date":"amanhã"})", 200,
         json{{"err",
               general("invalid value for `pub_date`: the 'year' component could not be parsed")}}},
        {"first platform key", plat("darwin-x86_64-app"), 200, info("0.1.2", "", "")},
        {"second platform key", plat("darwin-x86_64"), 200, info("0.1.2", "", "")},
        {"neither platform key", plat("linux-x86_64"), 200,
         json{
             {"err", general("None of the fallback platforms [\"darwin-x86_64-app\", "
                             "\"darwin-x86_64\"] were found in the response `platforms` object")}}},
        {"no platforms, url and signature",
         json{{"version", "0.1.2"}, {"url", url}, {"signature", "s"}}.dump(), 200,
         info("0.1.2", "", "")},
        {"no platforms, no url", R"({"version":"0.1.2","signature":"s"})", 200,
         json{{"err", general("the `url` field was not set on the updater response")}}},
        {"no platforms, no signature", json{{"version", "0.1.2"}, {"url", url}}.dump(), 200,
         // The component's text names the missing field, and "signature" words it as the
         // security message.
         json{{"err", kSecurity}}},
    };
    Driver d(options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site_.manifest(c.manifest, c.status, "Whatever");
        const Answer a = ask(d, "update_check");
        ASSERT_TRUE(a.reply.has_value());
        EXPECT_EQ(*a.reply, c.expected);
        EXPECT_TRUE(a.events.empty());
    }
}

TEST_F(UpdateCommands, CheckFailureClasses) {
    // No server at the address: the connection message.
    auto o = options();
    o.args[1] = "https://127.0.0.1:1/sorva/downloads/latest.json";
    {
        Driver d(o);
        EXPECT_EQ(err_of(ask(d, "update_check")), kConnection);
    }
    // A server that answers nothing within the time limit: the connection message.
    Response stall;
    stall.stall_after = 0;
    stall.body = "{}";
    site_.server.route(update_testkit::kManifestPath, stall);
    {
        Driver d(options());
        EXPECT_EQ(err_of(ask(d, "update_check")), kConnection);
    }
    // An executable reached through a symbolic link: the updater cannot be built.
    fs::create_directory_symlink(apps_, site_.folder.path() / "Atalho");
    {
        Driver d(options(site_.folder.path() / "Atalho/Sorvane.app/Contents/MacOS/sorvane"));
        EXPECT_EQ(err_of(ask(d, "update_check")), kLink);
    }
}

TEST_F(UpdateCommands, InstallRefusalsBeforeAndAfterTheFlag) {
    offer("0.1.2", archive_of("0.1.2"), "0.1.2");
    const fs::path loose = site_.folder.path() / "build/bin/sorvane";
    update_testkit::write_file(loose, "x");
    {
        // Outside a bundle: refused before anything else, although an update exists.
        Driver d(options(loose));
        EXPECT_EQ(err_of(ask(d, "update_install")), kNotInstalled);
        EXPECT_EQ(err_of(ask(d, "update_install")), kNotInstalled);
    }
    {
        // No newer version: the flag goes back, so the next install proceeds (and fails on its
        // own account here: the manifest now offers nothing installable).
        Driver d(options());
        site_.manifest(R"({"version":"0.1.1"})");
        const Answer a = ask(d, "update_install");
        EXPECT_EQ(err_of(a), kUpToDate);
        EXPECT_TRUE(a.events.empty());
        site_.manifest(R"({"version":"0.1.2","url":"https://127.0.0.1:1/x","signature":"s"})");
        EXPECT_EQ(err_of(ask(d, "update_install")), kConnection);
        EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    }
}

TEST_F(UpdateCommands, InstallReplacesTheBundleAndRestartsIt) {
    const std::string archive = archive_of("0.1.2");
    offer("0.1.2", archive, "0.1.2");
    Driver d(options());
    d.send_line(R"({"cmd":"update_install"})");
    std::vector<std::string> rest;
    EXPECT_EQ(d.finish(&rest), 0);
    ASSERT_FALSE(rest.empty());
    // Progress with the announced total, the count ending at the whole size, then the
    // installing event last; no reply (the driver ended for the restart).
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        const json e = json::parse(rest[i]);
        ASSERT_EQ(e["event"], "update_progress") << rest[i];
        EXPECT_EQ(e["payload"]["total"], archive.size());
        EXPECT_GT(e["payload"]["done"].get<std::uint64_t>(), last);
        last = e["payload"]["done"];
    }
    EXPECT_EQ(last, archive.size());
    EXPECT_EQ(json::parse(rest.back()),
              (json{{"event", "update_installing"}, {"payload", nullptr}}));

    EXPECT_EQ(update_testkit::read_file(bundle_ / "Contents/Resources/marker.txt"),
              "version 0.1.2");
    // The restarted executable is the new bundle's, started with the original arguments.
    const fs::path record = apps_ / update_testkit::kRestartRecord;
    for (int i = 0; i < 100 && !fs::exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string expected;
    for (const auto& a : args(exe_)) expected += a + "\n";
    EXPECT_EQ(update_testkit::read_file(record), expected);
    expect_no_leftovers();
}

// No length, or one that is not an unsigned decimal number: the download goes on with `total`
// null, `done` growing by each piece to the full size.
TEST_F(UpdateCommands, ProgressWithoutAReadableLength) {
    // Larger than the client's read buffer: several pieces arrive, whatever the timing.
    const std::string archive = archive_of("0.1.2", 64 * 1024);
    struct Case {
        const char* what;
        std::optional<std::string> length;  // the Content-Length sent; none: no header
    };
    const Case cases[] = {{"no length", std::nullopt},
                          {"not a number", "muitos"},
                          {"a number with more after it", "12abc"},
                          {"negative", "-5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(bundle_);
        fs::remove(apps_ / update_testkit::kRestartRecord);
        bundle_ = update_testkit::lay_out_bundle(apps_, "Sorvane.app");
        offer("0.1.2", archive, "0.1.2");
        Response r;
        r.send_length = false;
        r.length_header = c.length;
        site_.archive(archive, r);
        Driver d(options());
        d.send_line(R"({"cmd":"update_install"})");
        std::vector<std::string> rest;
        EXPECT_EQ(d.finish(&rest), 0);
        ASSERT_GE(rest.size(), 3u) << (rest.empty() ? "" : rest.front());
        std::uint64_t done = 0;
        for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
            const json e = json::parse(rest[i]);
            EXPECT_EQ(e["payload"]["total"], nullptr) << rest[i];
            done = e["payload"]["done"];
        }
        EXPECT_EQ(done, archive.size());
        EXPECT_EQ(json::parse(rest.back())["event"], "update_installing");
        EXPECT_EQ(update_testkit::read_file(bundle_ / "Contents/Resources/marker.txt"),
                  "version 0.1.2");
    }
}

// A server that trickles one byte every 100 ms never stalls; the check ends at its deadline
// (2 s here) and the download at its low-speed limit (less than 1 KiB within the 3 s of
// --update-timeout) with the connection message, long before the trickle would have ended, and
// the next check is answered.
TEST_F(UpdateCommands, TricklingServerIsCutOffAtTheDeadlines) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    constexpr milliseconds kEvery{100};
    const std::string archive = archive_of("0.1.2");
    offer("0.1.2", archive, "0.1.2");
    const std::string manifest =
        site_
            .release_manifest("0.1.2", site_.signer.sign(archive, Signer::release_comment("0.1.2")))
            .dump();
    auto o = options();
    o.args.insert(o.args.end(), {"--update-deadline", "2"});
    Driver d(o);
    auto offers = [](const Answer& a) {
        return a.reply && a.reply->contains("ok") && (*a.reply)["ok"]["version"] == "0.1.2";
    };

    site_.server.route(update_testkit::kManifestPath, update_testkit::trickle(manifest, kEvery));
    auto t0 = Clock::now();
    EXPECT_EQ(err_of(ask(d, "update_check")), kConnection);
    EXPECT_LT(Clock::now() - t0, kEvery * manifest.size());
    site_.manifest(manifest);
    EXPECT_TRUE(offers(ask(d, "update_check")));

    site_.archive(archive, update_testkit::trickle(archive, kEvery));
    t0 = Clock::now();
    const Answer a = ask(d, "update_install");
    EXPECT_EQ(err_of(a), kConnection);
    EXPECT_LT(Clock::now() - t0, kEvery * archive.size());
    for (const auto& e : a.events) EXPECT_EQ(e["event"], "update_progress");
    EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    EXPECT_TRUE(offers(ask(d, "update_check")));
    expect_no_leftovers();
}

// A manifest over its ceiling (1 MiB) is refused as the manifest, whether its length announces
// it or its body grows past it.
TEST_F(UpdateCommands, ManifestOverItsLimitSaysSo) {
    Response announced;
    announced.body = R"({"version":"0.1.2"})";
    announced.length_header = std::to_string(1ull << 30);
    Response grown;
    grown.body = R"({"version":"0.1.2","notes":")" + std::string(1u << 20, 'x') + R"("})";
    grown.send_length = false;
    Driver d(options());
    for (const Response& r : {announced, grown}) {
        site_.server.route(update_testkit::kManifestPath, r);
        EXPECT_EQ(err_of(ask(d, "update_check")),
                  general("the release manifest is larger than the limit of 1048576 bytes"));
    }
}

// Every bad archive, signature or transfer is refused with the installed bundle unchanged; all
// run in one driver, so each refusal also shows that the flag went back.
TEST_F(UpdateCommands, BadUpdatesLeaveTheBundleByteIdentical) {
    const std::string good = archive_of("0.1.2");
    const std::string good_sig = site_.signer.sign(good, Signer::release_comment("0.1.2"));
    auto manifest_with = [&](const std::string& url, const std::string& sig) {
        auto m = site_.release_manifest("0.1.2", sig);
        m["platforms"]["darwin-x86_64-app"]["url"] = url;
        site_.manifest(m.dump());
    };
    auto signed_archive = [&](const std::string& bytes) { offer("0.1.2", bytes, "0.1.2"); };
    auto served = [&](Response r) {
        site_.archive(good, std::move(r));
        manifest_with(site_.archive_url(), good_sig);
    };
    std::string changed = good;
    changed[changed.size() / 2] ^= 0x20;
    const std::string truncated = good.substr(0, good.size() * 2 / 3);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string reply;  // the whole error text, or a part of it
        bool whole;         // `reply` is the whole text
        bool installing;    // "update_installing" was sent
    };
    const Case cases[] = {
        {"wrong key",
         [&] {
             site_.archive(good);
             manifest_with(site_.archive_url(),
                           Signer().sign(good, Signer::release_comment("0.1.2")));
         },
         kSecurity, true, true},
        {"bytes changed after signing",
         [&] {
             site_.archive(changed);
             manifest_with(site_.archive_url(), good_sig);
         },
         kSecurity, true, true},
        {"signed for another version", [&] { offer("0.1.2", good, "0.1.3"); },
         general("The update was signed for version 0.1.3, but the manifest offers 0.1.2"), true,
         true},
        {"bad Base64",
         [&] {
             site_.archive(good);
             manifest_with(site_.archive_url(), "@" + good_sig.substr(1));
         },
         general("invalid Base64: byte 64 at offset 0"), true, true},
        {"tar with ../",
         [&] {
             signed_archive(
                 Tarball().dir("Sorvane.app").file("Sorvane.app/../../evil", "x").gzip());
         },
         "a name with a \"..\" component", false, true},
        {"tar with an absolute name",
         [&] { signed_archive(Tarball().dir("Sorvane.app").file("/tmp/evil", "x").gzip()); },
         "an absolute name: /tmp/evil", false, true},
        {"tar with an escaping link",
         [&] {
             signed_archive(
                 Tarball().dir("Sorvane.app").symlink("Sorvane.app/Contents", "../../..").gzip());
         },
         "a link that points outside the application bundle", false, true},
        {"tar with a device node",
         [&] {
             signed_archive(Tarball().dir("Sorvane.app").char_device("Sorvane.app/null").gzip());
         },
         "a device file", false, true},
        {"truncated gzip", [&] { signed_archive(truncated); }, "cut short or damaged", false, true},
        {"no .app", [&] { signed_archive(Tarball().dir("Sorvane").file("Sorvane/x", "x").gzip()); },
         "not an application bundle", false, true},
        {"two .app folders",
         [&] { signed_archive(Tarball().dir("Sorvane.app").dir("Outro.app").gzip()); },
         "more than one top-level entry", false, true},
        {"oversized",
         [&] {
             Response r;
             r.length_header = std::to_string(1ull << 30);
             served(r);
         },
         general("the download is larger than the limit of 134217728 bytes"), true, false},
        {"stall mid-body",
         [&] {
             Response r;
             r.stall_after = good.size() / 2;
             served(r);
         },
         kConnection, true, false},
        {"close mid-body",
         [&] {
             Response r;
             r.close_after = good.size() / 2;
             served(r);
         },
         kConnection, true, false},
        {"redirect to http",
         [&] {
             Response r;
             r.status = 302;
             r.reason = "Found";
             r.headers = {
                 {"Location", "http://127.0.0.1:" + std::to_string(site_.server.port()) + "/x"}};
             served(r);
         },
         "not https", false, false},
    };
    Driver d(options());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const Answer a = ask(d, "update_install");
        ASSERT_TRUE(a.reply.has_value());
        if (c.whole) {
            EXPECT_EQ(err_of(a), c.reply);
        } else {
            EXPECT_THAT(err_of(a), HasSubstr(c.reply));
            EXPECT_THAT(err_of(a), ::testing::StartsWith("Não foi possível atualizar agora."));
        }
        const bool installing =
            !a.events.empty() && a.events.back()["event"] == "update_installing";
        EXPECT_EQ(installing, c.installing);
        EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
        expect_no_leftovers();
    }
}

TEST_F(UpdateCommands, RefusedPermissionNamesTheCause) {
    // Run as an ordinary user, for whom the bundle's folder is not writable.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the driver as another user";
    const uid_t nobody = 65534;
    offer("0.1.2", archive_of("0.1.2"), "0.1.2");
    // The test's folder is private (mkdtemp): open it for reading.
    ::chmod(site_.folder.path().c_str(), 0755);
    ::chmod(apps_.c_str(), 0755);
    ::chmod(tmpdir_.c_str(), 01777);
    auto o = options();
    o.uid = nobody;
    Driver d(o);
    const Answer a = ask(d, "update_install");
    EXPECT_THAT(err_of(a), HasSubstr("cannot replace the application at " + bundle_.string() +
                                     ": Permission denied (os error 13); this user has no "
                                     "permission to change the folder " +
                                     apps_.string()));
    EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    expect_no_leftovers();
}

// The driver is killed at random moments from the end of the download to its exit (unpacking,
// the exchange, the clean-up, the restart); the installed path must always hold one whole
// bundle, the old or the new.
TEST_F(UpdateCommands, KilledDuringTheInstallTheBundleStaysWhole) {
    const std::string archive = archive_of("0.1.2");
    offer("0.1.2", archive, "0.1.2");
    sorvane_test::TempDir fresh;
    const fs::path new_bundle = update_testkit::lay_out_bundle(fresh.path(), "Sorvane.app", [] {
        BundleSpec s;
        s.version = "0.1.2";
        s.marker = "version 0.1.2";
        return s;
    }());
    auto without_times = [](const fs::path& root) {
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            out += e.path().lexically_relative(root).string();
            if (e.is_regular_file()) out += "=" + update_testkit::read_file(e.path());
            out += "\n";
        }
        return out;
    };
    const std::string old_tree = without_times(bundle_);
    const std::string new_tree = without_times(new_bundle);
    // How long an install takes from the end of the download to the driver's exit.
    auto put_old_back = [&] {
        fs::remove_all(bundle_);
        update_testkit::lay_out_bundle(apps_, "Sorvane.app");
        for (const auto& e : fs::directory_iterator(tmpdir_)) fs::remove_all(e.path());
    };
    auto until_installing = [](Driver& d) {
        while (auto line = d.read_line())
            if (line->find("update_installing") != std::string::npos) return;
    };
    std::chrono::microseconds span{0};
    {
        Driver d(options());
        d.send_line(R"({"cmd":"update_install"})");
        until_installing(d);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(d.finish(), 0);
        span = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - t0);
        ASSERT_EQ(without_times(bundle_), new_tree);
    }
    std::mt19937 rng(2024);
    constexpr int kKills = 60;
    int killed_before_new = 0, killed_after_new = 0;
    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE(i);
        put_old_back();
        Driver d(options());
        d.send_line(R"({"cmd":"update_install"})");
        until_installing(d);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (span.count() + 1)));
        ::kill(d.pid(), SIGKILL);
        d.finish();
        const std::string now = without_times(bundle_);
        ASSERT_TRUE(now == old_tree || now == new_tree) << now;
        (now == new_tree ? killed_after_new : killed_before_new)++;
    }
    RecordProperty("kills", kKills);
    RecordProperty("old_bundle_after_kill", killed_before_new);
    RecordProperty("new_bundle_after_kill", killed_after_new);
    RecordProperty("install_span_us", static_cast<int>(span.count()));
}

// Two installs at once through the dispatcher (the headless driver awaits each command before
// reading the next): the second is refused at once and the first goes on undisturbed.
class RecordingApp final : public sorvane_host::AppHandle {
  public:
    std::string package_version() const override { return "0.1.1"; }
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.push_back(std::string(event) + " " + payload);
    }
    void restart() override { restarted = true; }
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<bool> restarted{false};
};

TEST_F(UpdateCommands, ASecondInstallIsRefusedWhileOneRuns) {
    const std::string archive = archive_of("0.1.2");
    offer("0.1.2", archive, "0.1.2");
    Response held;
    held.gate = std::make_shared<update_testkit::Gate>();
    site_.archive(archive, held);
    ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1", 1);

    sorvane_app::ShellOptions shell;
    shell.update.endpoint = site_.endpoint();
    shell.update.pubkey = site_.signer.public_key();
    shell.update.ca_file = site_.ca_file();
    shell.update.executable = exe_;
    sorvane_app::CommandDispatcher dispatcher(std::make_shared<sorvane_app::AppState>(), shell);
    RecordingApp app;
    std::vector<std::optional<sorvane_host::Reply>> replies(2);
    std::mutex m;
    std::condition_variable cv;
    {
        sorvane_host::Runtime runtime;
        auto start = [&](int i) {
            sorvane_host::Call call;
            call.command = "update_install";
            call.app = &app;
            call.runtime = &runtime;
            call.respond = sorvane_host::Responder([&, i](sorvane_host::Reply r) {
                std::lock_guard lock(m);
                replies[static_cast<std::size_t>(i)] = std::move(r);
                cv.notify_all();
            });
            ASSERT_TRUE(dispatcher(call));
        };
        start(0);
        ASSERT_TRUE(held.gate->wait_reached(std::chrono::seconds(10)));
        start(1);
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return replies[1].has_value(); }));
        }
        EXPECT_EQ(*replies[1], sorvane_host::Reply(std::unexpected(kRunning)));
        EXPECT_FALSE(replies[0].has_value());
        held.gate->open();
        runtime.wait_idle();
    }
    EXPECT_TRUE(app.restarted);
    EXPECT_EQ(update_testkit::read_file(bundle_ / "Contents/Resources/marker.txt"),
              "version 0.1.2");
    EXPECT_EQ(app.events.back(), "update_installing null");
    // The first call's responder went away without a reply only because the stand-in restart
    // returned; the flag stays set after a successful install.
    EXPECT_TRUE(sorvane_app::update::UPDATING.load());
    sorvane_app::update::UPDATING.store(false);
}

// The user's text follows the error's kind, whatever words the component's text holds.
TEST(UpdateFriendly, KindsGiveTheirTexts) {
    using sorvane_app::update::friendly;
    using sorvane_host::update::Error;
    using Kind = sorvane_host::update::ErrorKind;
    const struct {
        Error error;
        std::string text;
    } cases[] = {
        {{Kind::connection, "Could not fetch a valid release JSON from the remote"}, kConnection},
        {{Kind::connection, "error sending request for url (x): bad signature"}, kConnection},
        {{Kind::signature, "the signature does not match the downloaded data"}, kSecurity},
        {{Kind::symlink, "the path runs through a symlink"}, kLink},
        {{Kind::other, "Download request failed with status: `404 Not Found`"},
         general("Download request failed with status: `404 Not Found`")},
        // Words of another kind in a text of its own kind change nothing.
        {{Kind::other, "cannot resolve /Applications/Reconnect/Sorvane.app: timed out"},
         general("cannot resolve /Applications/Reconnect/Sorvane.app: timed out")},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly(c.error), c.text) << c.error.text;
}

}  // namespace

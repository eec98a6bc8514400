// The update component against a loopback HTTPS server with a test authority: the manifest
// request, the download with its limits and failures, and a whole install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sorvane_host/update.hpp"
#include "update_site.hpp"

namespace sorvane_host::update {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using update_testkit::BundleSpec;
using update_testkit::Response;
using update_testkit::UpdateSite;

// Test fixture that gives each test a fresh UpdateSite, which is a loopback HTTPS server with its
// own test authority and signer, plus an installed application bundle whose fingerprint is taken
// before anything runs. config() points an Updater at that site and trusts the site's CA file and
// public key; tests change single fields of it. install() runs check and then
// download_and_install, recording every progress and finish callback. Tests compare the summed
// chunks with the archive size, read back the requests the server saw, and check that the bundle's
// fingerprint is unchanged after any failure.
class Component : public ::testing::Test {
  protected:
    void SetUp() override {
        // A proxy in the test's environment must not take the loopback requests.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        // The bundle lies in an Applications folder inside the site's folder; before_ is the
        // baseline that every failed install must leave intact.
        fs::create_directories(site_.folder.path() / "Applications");
        bundle_ =
            update_testkit::lay_out_bundle(site_.folder.path() / "Applications", "Sorvane.app");
        before_ = update_testkit::fingerprint(bundle_);
    }

    Config config() const {
        Config c;
        c.endpoint = site_.endpoint();
        c.pubkey = site_.signer.public_key();
        c.current_version = "0.1.1";
        // Both platform keys are offered because the manifests here use one or the other:
        // release_manifest places the download under the "-app" key, while CheckReadsTheManifest
        // lists only darwin-x86_64.
        c.platform_keys = {"darwin-x86_64-app", "darwin-x86_64"};
        c.user_agent = "sorvane-updater/0.1.1";
        c.executable = bundle_ / "Contents/MacOS/sorvane";
        c.ca_file = site_.ca_file();
        // Short enough for the stall cases, long enough for a loaded machine.
        c.limits.stall_timeout = std::chrono::seconds(3);
        c.limits.connect_timeout = std::chrono::seconds(5);
        return c;
    }

    Updater updater(const Config& c) const {
        auto u = Updater::build(c);
        // A rejected config becomes an exception, so the test fails at once instead of going on
        // without an Updater.
        if (!u) throw std::runtime_error(u.error().text);
        return *u;
    }
    Updater updater() const { return updater(config()); }

    // Checks, expecting an update, and installs it; the callbacks' calls are kept.
    std::expected<void, Error> install(const Updater& u) {
        auto update = u.check();
        // An error from check keeps its kind but gets a "check: " prefix; an empty optional (no
        // newer version) becomes ErrorKind::other, so a test expecting a download cannot pass
        // without one.
        if (!update)
            return std::unexpected(Error{update.error().kind, "check: " + update.error().text});
        if (!*update) return std::unexpected(Error{ErrorKind::other, "check: no update"});
        return u.download_and_install(
            **update,
            [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
                chunks_.push_back(chunk);
                totals_.push_back(total);
                if (finished_) chunk_after_finish_ = true;
            },
            [&] { ++finished_; });
    }

    std::string marker() const {
        return update_testkit::read_file(bundle_ / "Contents/Resources/marker.txt");
    }

    UpdateSite site_;
    fs::path bundle_;
    std::string before_;
    // One entry per progress call; their sum should equal the archive length.
    std::vector<std::uint64_t> chunks_;
    std::vector<std::optional<std::uint64_t>> totals_;
    // How many times the finish callback ran; zero means the download never completed.
    int finished_ = 0;
    bool chunk_after_finish_ = false;
};

// Builds the archive of a bundle whose marker file reads "version <version>", so marker() shows
// which bundle is installed; filler enlarges the bundle by that size to lengthen the download.
std::string next_archive(const std::string& version = "0.2.0", std::size_t filler = 0) {
    BundleSpec spec;
    spec.version = version;
    spec.filler = filler;
    spec.marker = "version " + version;
    return update_testkit::bundle_archive(spec);
}

TEST_F(Component, BuildRefusesWhatCannotWork) {
    // Each check starts from a fresh config, so only one thing is wrong at a time: a plain http
    // endpoint, a two-part version, or an executable reached through a directory symlink.
    auto c = config();
    c.endpoint = "http://127.0.0.1/latest.json";
    EXPECT_THAT(Updater::build(c).error().text, HasSubstr("not an https address"));
    c = config();
    c.current_version = "1.0";
    EXPECT_THAT(Updater::build(c).error().text, HasSubstr("invalid running version"));
    // An executable reached through a symbolic link.
    fs::create_directory_symlink(site_.folder.path() / "Applications",
                                 site_.folder.path() / "Links");
    c = config();
    c.executable = site_.folder.path() / "Links/Sorvane.app/Contents/MacOS/sorvane";
    EXPECT_THAT(Updater::build(c).error().text, HasSubstr("symlink"));
}

TEST_F(Component, CheckReadsTheManifest) {
    // The leading "v" of the version is dropped, pub_date comes back in another rendering, and the
    // non-ASCII notes survive as they are.
    site_.manifest(R"({"version":"v0.2.0","notes":"Mais rápido","pub_date":"2025-03-01T12:00:00Z",
                       "platforms":{"darwin-x86_64":{"url":"https://x/a.tar.gz","signature":"c2ln"}}})");
    auto u = updater().check();
    ASSERT_TRUE(u.has_value()) << u.error().text;
    ASSERT_TRUE(u->has_value());
    EXPECT_EQ((*u)->version, "0.2.0");
    EXPECT_EQ((*u)->current, "0.1.1");
    EXPECT_EQ((*u)->notes, "Mais rápido");
    EXPECT_EQ((*u)->date, "2025-03-01 12:00:00.0 +00:00:00");
    EXPECT_EQ((*u)->url, "https://x/a.tar.gz");
    EXPECT_EQ((*u)->signature, "c2ln");

    // Exactly one request reached the server: check fetched the manifest and nothing more.
    const auto requests = site_.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, update_testkit::kManifestPath);
    EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "sorvane-updater/0.1.1");
}

TEST_F(Component, CheckFailuresAndNoUpdate) {
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* says;  // nullptr: no update
    };
    // A 204 or a version at or below 0.1.1 means no update, even with no platforms. Other statuses
    // share one text whatever the body. The bad date is refused although 0.1.0 is no update, so
    // pub_date is checked even when no update follows.
    const Case cases[] = {
        {"204", "", 204, nullptr},
        {"equal", R"({"version":"0.1.1"})", 200, nullptr},
        {"lower, no platforms needed", R"({"version":"0.1.0"})", 200, nullptr},
        {"404", "nada", 404, "Could not fetch a valid release JSON from the remote"},
        {"500", "erro", 500, "Could not fetch a valid release JSON from the remote"},
        {"redirect without a place", "", 302,
         "Could not fetch a valid release JSON from the remote"},
        {"not JSON", "<html>", 200, "not JSON"},
        {"bad date", R"({"version":"0.1.0","pub_date":"ontem"})", 200,
         "invalid value for `pub_date`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case uses a non-standard reason phrase, so the outcome follows from the status
        // code and body alone.
        site_.manifest(c.body, c.status, "Whatever");
        auto u = updater().check();
        if (c.says == nullptr) {
            ASSERT_TRUE(u.has_value()) << u.error().text;
            EXPECT_FALSE(u->has_value());
        } else {
            ASSERT_FALSE(u.has_value());
            EXPECT_THAT(u.error().text, HasSubstr(c.says));
        }
    }
}

TEST_F(Component, TransportFailuresSayErrorSendingRequest) {
    // Nothing listens on the address.
    auto c = config();
    c.endpoint = "https://127.0.0.1:1/latest.json";
    auto refused = updater(c).check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text,
                StartsWith("error sending request for url (https://127.0.0.1:1/latest.json): "));

    // A server whose certificate the updater's authorities did not sign.
    UpdateSite stranger;
    // This second site has its own authority, and config() trusts only site_'s CA file, so its
    // certificate fails verification.
    stranger.manifest(R"({"version":"9.0.0"})");
    c = config();
    c.endpoint = stranger.endpoint();
    auto untrusted = updater(c).check();
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_THAT(untrusted.error().text, StartsWith("error sending request for url"));

    // A name that does not resolve.
    c = config();
    // Names under .invalid are reserved and do not resolve.
    c.endpoint = "https://sorvane-update.invalid/latest.json";
    auto unknown = updater(c).check();
    ASSERT_FALSE(unknown.has_value());
    EXPECT_THAT(unknown.error().text, StartsWith("error sending request for url"));

    // A server that sends the headers and then nothing.
    Response stall;
    stall.body = R"({"version":"9.0.0"})";
    // With stall_after 0 the headers go out and no body byte follows; only the 3 s stall_timeout
    // from config() ends the wait.
    stall.stall_after = 0;
    site_.server.route(update_testkit::kManifestPath, stall);
    auto stalled = updater().check();
    ASSERT_FALSE(stalled.has_value());
    EXPECT_THAT(stalled.error().text, StartsWith("error sending request for url"));
    EXPECT_THAT(stalled.error().text, HasSubstr("timed out"));
    // The four transport failures all have ErrorKind::connection, as well as the common "error
    // sending request for url" opening.
    for (const auto* failed : {&refused, &untrusted, &unknown, &stalled})
        EXPECT_EQ(failed->error().kind, ErrorKind::connection) << failed->error().text;
}

// A server that trickles one byte every 2 s never stalls, yet gets nowhere: the download is
// cut once a whole low-speed window (4 s here) has passed with less than 1 KiB received,
// whether or not it announced its length, long before the trickle would have ended.
TEST_F(Component, DownloadBelowTheLowSpeedLimitIsCut) {
    using Clock = std::chrono::steady_clock;
    // One byte every 2 s is two bytes per 4 s window, far below the 1024 the error names. Each
    // pause stays well under the 30 s stall_timeout, so only the low-speed rule can end the
    // download.
    constexpr std::chrono::milliseconds kEvery{2000};
    const std::string archive = next_archive();
    site_.release("0.2.0", archive);
    auto c = config();
    c.limits.download_low_speed_window = std::chrono::seconds(4);
    // Far longer than the trickle's pauses, even on a loaded machine.
    c.limits.stall_timeout = std::chrono::seconds(30);
    // Runs once with Content-Length and once without; the cut must happen in both.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced length" : "no length");
        Response slow = update_testkit::trickle(archive, kEvery);
        slow.send_length = announced;
        site_.archive(archive, slow);
        // Only totals_ is cleared between the two runs, since only totals are checked per run.
        totals_.clear();
        const auto t0 = Clock::now();
        auto r = install(updater(c));
        const auto took = Clock::now() - t0;
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::connection);
        EXPECT_THAT(r.error().text,
                    HasSubstr("operation timed out: less than 1024 bytes received in 4 s"));
        // At least one whole window passes before the cut; kEvery * archive.size() is how long the
        // full trickle would have lasted.
        EXPECT_GE(took, std::chrono::seconds(4));
        EXPECT_LT(took, kEvery * archive.size());
        EXPECT_EQ(finished_, 0);
        for (const auto& t : totals_)
            EXPECT_EQ(t, announced ? std::optional<std::uint64_t>(archive.size()) : std::nullopt);
        // Nothing of the partial download reached the installed bundle.
        EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    }
}

// A download that keeps above the low-speed limit is not cut however long it takes: this one
// lasts twice the low-speed window and several times the check's deadline.
TEST_F(Component, DownloadAboveTheLowSpeedLimitTakesAsLongAsItNeeds) {
    using Clock = std::chrono::steady_clock;
    const std::string archive = next_archive("0.2.0", 512 * 1024);
    site_.release("0.2.0", archive);
    Response paced;
    // The 512 KiB filler makes the download last several seconds at this pace.
    paced.pause = std::chrono::milliseconds(250);  // 16 KiB pieces: 64 KiB a second, 8 s
    site_.archive(archive, paced);
    auto c = config();
    c.limits.download_low_speed_window = std::chrono::seconds(3);
    // A 1 s check_deadline, far shorter than the download, bounds check only; the install must
    // still succeed.
    c.limits.check_deadline = std::chrono::seconds(1);
    const auto t0 = Clock::now();
    auto r = install(updater(c));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    // At least 6 s shows the download outlived two low-speed windows without being cut.
    EXPECT_GE(Clock::now() - t0, 2 * c.limits.download_low_speed_window);
    EXPECT_EQ(marker(), "version 0.2.0");
    std::uint64_t sum = 0;
    for (const auto chunk : chunks_) sum += chunk;
    EXPECT_EQ(sum, archive.size());
}

// A link of 128 kbit/s: an archive of 4 MiB arriving at 16 KiB a second takes over four
// minutes, and is installed under the limits the application ships with. (Left out of the
// sanitizer build: its length is the server's pacing, the same in every build.)
TEST_F(Component, SlowLinkDownloadOfFourMiBAtSixteenKiBPerSecondCompletes) {
    // 4 MiB of filler sent in 16 KiB pieces once a second comes to about 256 seconds.
    const std::string archive = next_archive("0.2.0", 4u << 20);
    site_.release("0.2.0", archive);
    Response paced;
    paced.piece = 16 * 1024;
    paced.pause = std::chrono::milliseconds(1000);
    site_.archive(archive, paced);
    auto c = config();
    // Limits{} are the shipped defaults, so this shows they let such a slow link finish.
    c.limits = Limits{};
    auto r = install(updater(c));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(marker(), "version 0.2.0");
    std::uint64_t sum = 0;
    for (const auto chunk : chunks_) sum += chunk;
    EXPECT_EQ(sum, archive.size());
}

// The check as a whole has a deadline too.
TEST_F(Component, CheckEndsAtItsDeadline) {
    // Over 200 bytes trickled one byte per 50 ms would take more than 10 s. The 1 s check_deadline
    // ends it first, while no single pause comes near the stall timeout.
    const std::string manifest =
        R"({"version":"0.2.0","notes":")" + std::string(200, 'n') + R"("})";
    site_.server.route(update_testkit::kManifestPath,
                       update_testkit::trickle(manifest, std::chrono::milliseconds(50)));
    auto c = config();
    c.limits.check_deadline = std::chrono::seconds(1);
    auto r = updater(c).check();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::connection);
    EXPECT_THAT(r.error().text, HasSubstr("operation timed out: not done within 1 s"));
}

TEST_F(Component, RedirectsAreFollowedOnlyToHttps) {
    // A redirect to another path on the same HTTPS server is followed: the last request the server
    // saw is for the new path.
    Response to_https;
    to_https.status = 302;
    to_https.reason = "Found";
    to_https.headers = {{"Location", site_.server.url("/elsewhere.json")}};
    site_.server.route(update_testkit::kManifestPath, to_https);
    Response there;
    there.body = R"({"version":"0.1.0"})";
    site_.server.route("/elsewhere.json", there);
    auto followed = updater().check();
    ASSERT_TRUE(followed.has_value()) << followed.error().text;
    EXPECT_EQ(site_.server.requests().back().path, "/elsewhere.json");

    // The same redirect, but to plain http on the same port. It must be refused by the redirect
    // rule ("not https") rather than fail as a transport error.
    Response to_http = to_https;
    to_http.headers = {{"Location", "http://127.0.0.1:" + std::to_string(site_.server.port()) +
                                        "/elsewhere.json"}};
    site_.server.route(update_testkit::kManifestPath, to_http);
    auto refused = updater().check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text, HasSubstr("not https"));
    EXPECT_THAT(refused.error().text, ::testing::Not(HasSubstr("error sending request")));
}

TEST_F(Component, InstallsAndReportsProgress) {
    const std::string archive = next_archive();
    // The full path from manifest through download to install. Afterwards the marker reads the new
    // version, finish ran exactly once with no chunk after it, and every total equals the archive
    // length.
    site_.release("0.2.0", archive);
    auto r = install(updater());
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(marker(), "version 0.2.0");
    EXPECT_EQ(finished_, 1);
    EXPECT_FALSE(chunk_after_finish_);
    std::uint64_t sum = 0;
    for (const auto c : chunks_) sum += c;
    EXPECT_EQ(sum, archive.size());
    ASSERT_FALSE(totals_.empty());
    for (const auto& t : totals_) EXPECT_EQ(t, archive.size());
    // The archive download is the last request; it asks for octet-stream with the same user agent
    // as the check.
    const auto download = site_.server.requests().back();
    EXPECT_EQ(download.path, update_testkit::kArchivePath);
    EXPECT_EQ(download.headers.at("accept"), "application/octet-stream");
    EXPECT_EQ(download.headers.at("user-agent"), "sorvane-updater/0.1.1");
}

TEST_F(Component, ProgressWithoutAnnouncedLength) {
    // Larger than the client's read buffer: several pieces arrive, whatever the timing.
    const std::string archive = next_archive("0.2.0", 64 * 1024);
    site_.release("0.2.0", archive);
    Response r;
    // Without a length the client cannot know the total, so every progress call must pass nullopt.
    r.send_length = false;  // the end of the body is the end of the connection
    site_.archive(archive, r);
    auto ok = install(updater());
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    std::uint64_t sum = 0;
    for (const auto c : chunks_) sum += c;
    EXPECT_EQ(sum, archive.size());
    // More than one chunk shows progress is reported per piece, not once at the end.
    EXPECT_GT(chunks_.size(), 1u);
    for (const auto& t : totals_) EXPECT_EQ(t, std::nullopt);
}

TEST_F(Component, BadDownloadsLeaveTheBundleAlone) {
    const std::string archive = next_archive();
    // The signature's comment ties it to version 0.2.0; the cases below swap in another key,
    // broken Base64 or another version.
    const std::string good_sig =
        site_.signer.sign(archive, update_testkit::Signer::release_comment("0.2.0"));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* says;
        bool finished;  // the download completed before the refusal
    };
    // serve installs a response shape on the archive route; offer republishes a 0.2.0 manifest
    // with the given url and signature under darwin-x86_64-app.
    auto serve = [&](Response r) { site_.archive(archive, std::move(r)); };
    auto offer = [&](const std::string& url, const std::string& sig) {
        auto m = site_.release_manifest("0.2.0", sig);
        m["platforms"]["darwin-x86_64-app"]["url"] = url;
        site_.manifest(m.dump());
    };
    // finished is true only for the signature cases, where the whole body arrived before the
    // refusal; the status, scheme, size and transport failures stop before the finish callback.
    const Case cases[] = {
        {"404",
         [&] {
             Response r;
             r.status = 404;
             r.reason = "Nope";
             site_.server.route(update_testkit::kArchivePath, r);
             offer(site_.archive_url(), good_sig);
         },
         "Download request failed with status: `404 Not Found`", false},
        {"http download address",
         [&] {
             serve({});
             offer("http://127.0.0.1/a.tar.gz", good_sig);
         },
         "not https", false},
        {"announced too large",
         [&] {
             Response r;
             // A Content-Length of 200 MiB, so the length alone is enough to refuse.
             r.length_header = std::to_string(200ull << 20);
             serve(r);
             offer(site_.archive_url(), good_sig);
         },
         "larger than the limit", false},
        {"stall mid-body",
         [&] {
             Response r;
             r.stall_after = archive.size() / 2;
             serve(r);
             offer(site_.archive_url(), good_sig);
         },
         "timed out", false},
        {"close mid-body",
         [&] {
             Response r;
             r.close_after = archive.size() / 2;
             serve(r);
             offer(site_.archive_url(), good_sig);
         },
         "error sending request", false},
        {"wrong key",
         [&] {
             serve({});
             offer(site_.archive_url(), update_testkit::Signer().sign(archive, "c"));
         },
         "signature", true},
        {"bad Base64",
         [&] {
             serve({});
             // "@" is outside the Base64 alphabet.
             offer(site_.archive_url(), "@@" + good_sig);
         },
         "invalid Base64", true},
        {"signed for another version",
         [&] {
             serve({});
             offer(site_.archive_url(),
                   site_.signer.sign(archive, update_testkit::Signer::release_comment("0.3.0")));
         },
         "The update was signed for version 0.3.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only finished_ is reset per case; chunks_ and totals_ keep accumulating and are not
        // checked here.
        finished_ = 0;
        c.arrange();
        auto r = install(updater());
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error().text, HasSubstr(c.says));
        EXPECT_EQ(finished_, c.finished ? 1 : 0);
        EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    }
}

TEST_F(Component, DownloadCeilingWithoutAnnouncedLength) {
    const std::string archive = next_archive();
    site_.release("0.2.0", archive);
    Response r;
    r.send_length = false;
    site_.archive(archive, r);
    auto c = config();
    // One byte below the archive size. Without a Content-Length the ceiling can only trip while
    // bytes are counted, and the text must name the configured limit.
    c.limits.max_download_bytes = archive.size() - 1;
    auto refused = install(updater(c));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text,
                HasSubstr("larger than the limit of " + std::to_string(archive.size() - 1)));
    EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
}

TEST_F(Component, InstallNeedsABundle) {
    site_.release("0.2.0", next_archive());
    auto c = config();
    // A lone executable with no enclosing bundle is accepted by build (updater() would throw
    // otherwise) but refused at install.
    const fs::path loose = site_.folder.path() / "sorvane";
    update_testkit::write_file(loose, "x");
    c.executable = loose;
    auto r = install(updater(c));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text, HasSubstr("does not lie in an application bundle"));
}

}  // namespace
}  // namespace sorvane_host::update

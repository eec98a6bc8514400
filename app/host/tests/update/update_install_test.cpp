// Putting an update in the installed bundle's place: the exchange, the move-aside way where the
// file system cannot exchange, refusals, the clean-up, and kills during the exchange.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "bundle.hpp"
#include "install.hpp"
#include "temp_dir.hpp"
#include "update_site.hpp"

namespace sorvane_host::update {
namespace {

namespace fs = std::filesystem;
using sorvane_test::TempDir;
using ::testing::HasSubstr;
using update_testkit::BundleSpec;

// 64 << 20 is 67,108,864; every install in this file is given these same limits.
constexpr UnpackLimits kLimits{64 << 20, 10'000};

// The entries of a folder, by name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    // Only the last path component is kept, and the sort makes comparisons against expected
    // vectors independent of listing order.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A bundle installed in <tmp>/Applications, an update archive of a newer one, and TMPDIR
// pointed at <tmp>/tmp so that scratch folders can be seen.
class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(apps_);
        fs::create_directories(scratch_);
        // An empty saved value means TMPDIR was not set, and TearDown then unsets it again.
        old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", scratch_.c_str(), 1);
        bundle_ = update_testkit::lay_out_bundle(apps_, "Sorvane.app");
        BundleSpec next;
        next.version = "0.2.0";
        next.marker = "version 0.2.0";
        // The archive holds a bundle whose marker file reads "version 0.2.0", which the tests read
        // back after a successful install.
        archive_ = update_testkit::bundle_archive(next);
        // Set back one hour, so that the install's touch shows.
        const timespec past[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, bundle_.c_str(), past, AT_SYMLINK_NOFOLLOW);
        // The baseline compared against by every test that expects a refused install to leave the
        // bundle as it was.
        before_ = update_testkit::fingerprint(bundle_);
    }
    void TearDown() override {
        if (old_tmpdir_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }

    std::string marker() const {
        return update_testkit::read_file(bundle_ / "Contents/Resources/marker.txt");
    }

    TempDir tmp_;
    // Members are initialised in declaration order, so tmp_ exists before these paths are built
    // from it.
    fs::path apps_ = tmp_.path() / "Applications";
    fs::path scratch_ = tmp_.path() / "tmp";
    fs::path bundle_;
    std::string archive_;
    std::string before_;
    std::string old_tmpdir_;
};

TEST_F(Install, ExchangesTouchesAndCleansUp) {
    auto r = install_bundle(bundle_, update_testkit::bytes_of(archive_), kLimits);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(marker(), "version 0.2.0");
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Sorvane.app"});
    // scratch_ is TMPDIR, so any temporary folder left behind by the install would be listed here.
    EXPECT_TRUE(names_in(scratch_).empty()) << "scratch folders are removed";
    const auto age = std::chrono::file_clock::now() - fs::last_write_time(bundle_);
    EXPECT_LT(age, std::chrono::minutes(5)) << "the bundle's time is touched";
}

TEST_F(Install, MovesAsideWhereTheFileSystemCannotExchange) {
    InstallSteps steps;
    // The exchange step reports EINVAL, so the install has to take the move-aside way.
    steps.exchange = [](int, const char*, int, const char*) { return EINVAL; };
    auto r = install_bundle(bundle_, update_testkit::bytes_of(archive_), kLimits, steps);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(marker(), "version 0.2.0");
    EXPECT_TRUE(names_in(scratch_).empty());
}

TEST_F(Install, MoveAsideFailurePutsTheOldBundleBack) {
    InstallSteps steps;
    steps.exchange = [](int, const char*, int, const char*) { return EINVAL; };
    int moves = 0;
    steps.move = [&](int a, const char* x, int b, const char* y) {
        // The first move, which sets the old bundle aside, really renames; only the second one
        // fails.
        if (++moves == 2) return EIO;  // moving the new bundle in fails
        return ::renameat(a, x, b, y) == 0 ? 0 : errno;
    };
    auto r = install_bundle(bundle_, update_testkit::bytes_of(archive_), kLimits, steps);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("cannot move the new application into place"));
    // The old bundle must be back at its path, unchanged.
    EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    EXPECT_TRUE(names_in(scratch_).empty());
}

TEST_F(Install, WhenTheOldBundleCannotGoBackTheErrorSaysWhereItIs) {
    InstallSteps steps;
    steps.exchange = [](int, const char*, int, const char*) { return ENOSYS; };
    int moves = 0;
    steps.move = [&](int a, const char* x, int b, const char* y) {
        // Every move from the second on fails, so the old bundle cannot be moved back either.
        if (++moves >= 2) return EIO;
        return ::renameat(a, x, b, y) == 0 ? 0 : errno;
    };
    auto r = install_bundle(bundle_, update_testkit::bytes_of(archive_), kLimits, steps);
    ASSERT_FALSE(r.has_value());
    const auto at = r.error().find("was left at ");
    ASSERT_NE(at, std::string::npos) << r.error();
    // 12 is the length of "was left at ", so the rest of the message is the path.
    const fs::path left = r.error().substr(at + 12);
    EXPECT_EQ(left.filename(), "Sorvane.app");
    EXPECT_EQ(update_testkit::fingerprint(left), before_);
    EXPECT_FALSE(fs::exists(bundle_));
}

TEST_F(Install, PermissionRefusalNamesTheCause) {
    // Each errno is tried on its own; EROFS must be reported as a read-only volume, EACCES and
    // EPERM as missing permission.
    for (const int err : {EACCES, EPERM, EROFS}) {
        SCOPED_TRACE(err);
        InstallSteps steps;
        steps.exchange = [err](int, const char*, int, const char*) { return err; };
        auto r = install_bundle(bundle_, update_testkit::bytes_of(archive_), kLimits, steps);
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error(), HasSubstr("cannot replace the application at " + bundle_.string()));
        EXPECT_THAT(r.error(), HasSubstr(err == EROFS ? "read-only volume"
                                                      : "no permission to change the folder"));
        EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
        EXPECT_TRUE(names_in(scratch_).empty());
    }
}

TEST_F(Install, ARefusedArchiveLeavesEverythingAsItWas) {
    const std::string bad =
        update_testkit::Tarball().dir("Sorvane.app").file("Sorvane.app/../x", "x").gzip();
    auto r = install_bundle(bundle_, update_testkit::bytes_of(bad), kLimits);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("refused"));
    EXPECT_EQ(update_testkit::fingerprint(bundle_), before_);
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Sorvane.app"});
    EXPECT_TRUE(names_in(scratch_).empty());
}

TEST_F(Install, ScratchGoesBesideTheBundleWhenTheTemporaryFolderIsElsewhere) {
    // /dev/shm is a memory file system: another volume than the test's folder.
    struct stat shm {
    }, here{};
    // Runs only when /dev/shm exists and sits on a different device than apps_.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(apps_.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no temporary folder on another volume";
    ::setenv("TMPDIR", "/dev/shm", 1);
    InstallSteps steps;
    fs::path seen;
    steps.exchange = [&](int a, const char* x, int b, const char* y) {
        char buf[4096];
        // On Linux this link resolves a directory descriptor to its path, which shows where the
        // install's scratch folder was made.
        const std::string link = "/proc/self/fd/" + std::to_string(a);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
        if (n > 0) seen = std::string(buf, static_cast<std::size_t>(n));
        return exchange_paths(a, x, b, y);
    };
    auto r = install_bundle(bundle_, update_testkit::bytes_of(archive_), kLimits, steps);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The folder holding the exchanged entry lies two levels below apps_, as in
    // apps_/<scratch>/<entry>, so scratch was made beside the bundle and not under /dev/shm.
    EXPECT_EQ(seen.parent_path().parent_path(), apps_);
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"Sorvane.app"});
}

// A child process exchanges the two bundles back and forth without pause and is killed at a
// random moment; the installed path must always hold one whole bundle.
TEST_F(Install, KillsDuringTheExchangeNeverLeaveTheInstalledPathEmpty) {
    const fs::path other = scratch_ / "Other.app";
    BundleSpec spec;
    spec.marker = "other";
    update_testkit::lay_out_bundle(scratch_, "Other.app", spec);
    const std::string installed_print = update_testkit::fingerprint(bundle_);
    const std::string other_print = update_testkit::fingerprint(other);
    // A fixed seed makes the kill times repeat from run to run.
    std::mt19937 rng(12345);
    constexpr int kKills = 300;
    int saw_other = 0;
    for (int i = 0; i < kKills; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child swaps the two names endlessly and never returns; it ends only when it is
            // killed.
            const int a = ::open(scratch_.c_str(), O_RDONLY | O_DIRECTORY);
            const int b = ::open(apps_.c_str(), O_RDONLY | O_DIRECTORY);
            for (;;) exchange_paths(a, "Other.app", b, "Sorvane.app");
        }
        // A random delay of 0 to 2999 microseconds lets the kill land at different points of the
        // swapping.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child must have died from the signal; it has no other way to end.
        ASSERT_TRUE(WIFSIGNALED(status));
        // Either bundle may be installed now, but one of them whole, and the other beside.
        const std::string now = update_testkit::fingerprint(bundle_);
        ASSERT_TRUE(now == installed_print || now == other_print) << "kill " << i;
        // The other name must hold the other bundle whole, so neither bundle was lost or split.
        ASSERT_EQ(update_testkit::fingerprint(other),
                  now == installed_print ? other_print : installed_print)
            << "kill " << i;
        if (now == other_print) ++saw_other;
    }
    // The kills landed on both sides of the exchange.
    EXPECT_GT(saw_other, 0);
    // With every kill landing on one side the test would not show anything about the other.
    EXPECT_LT(saw_other, kKills);
}

}  // namespace
}  // namespace sorvane_host::update

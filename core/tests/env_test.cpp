/*
 * Tests of Env: for_home builds the data folders by appending to the given home, expand swaps a
 * leading "~" or one of two percent tokens for those folders, system reads HOME (or the user
 * database when it is empty or unset) and makes it absolute, and creative_roots lists the media
 * folders that exist under home. HOME and the working directory are shared by the whole process,
 * so each test that changes them puts them back before it ends.
 */
#include "sorvane_core/env.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

using sorvane_core::Env;
namespace fs = std::filesystem;

TEST(Env, ForHomeDerivesTheDataFolders) {
    // The trailing slash stays in home_dir, yet each derived folder has a single separator,
    // because appending to a path that already ends in one adds no second one.
    const Env env = Env::for_home("/Users/ana/");
    EXPECT_EQ(env.home_dir.native(), "/Users/ana/");
    EXPECT_EQ(env.data_dir.native(), "/Users/ana/Library/Application Support/Sorvane");
    EXPECT_EQ(env.local_app_data.native(), "/Users/ana/AppData/Local");
    EXPECT_EQ(env.roaming_app_data.native(), "/Users/ana/AppData/Roaming");

    const Env bare = Env::for_home("/home/ana");
    EXPECT_EQ(bare.data_dir.native(), "/home/ana/Library/Application Support/Sorvane");
}

TEST(Env, ExpandTable) {
    const Env env = Env::for_home("/home/ana");
    struct Case {
        const char* in;
        const char* out;
    };
    // A token counts only in its exact case and only when the string ends or a slash follows it;
    // "~user" and "%APPDATA%x" come back unchanged.
    const std::vector<Case> cases = {
        {"", ""},
        {"~", "/home/ana"},
        {"~/", "/home/ana/"},
        {"~/Library/Logs", "/home/ana/Library/Logs"},
        {"~//etc", "/etc"},  // an absolute rest replaces the base
        {"~user/x", "~user/x"},
        {"~~", "~~"},
        {"%LOCALAPPDATA%", "/home/ana/AppData/Local"},
        {"%LOCALAPPDATA%/", "/home/ana/AppData/Local/"},
        {"%LOCALAPPDATA%/Temp", "/home/ana/AppData/Local/Temp"},
        {"%APPDATA%", "/home/ana/AppData/Roaming"},
        {"%APPDATA%/Adobe/x", "/home/ana/AppData/Roaming/Adobe/x"},
        {"%APPDATA%x", "%APPDATA%x"},
        {"%appdata%/x", "%appdata%/x"},
        {"%LOCALAPPDATA%x", "%LOCALAPPDATA%x"},
        {"/tmp/x", "/tmp/x"},
        {"relative/x", "relative/x"},
        {"~\\x", "~\\x"},  // only the slash separates
    };
    for (const auto& c : cases) EXPECT_EQ(env.expand(c.in).native(), c.out) << c.in;
}

// With home "/home/ana/", "~" returns the home exactly as given, trailing slash included, and
// "~/Movies" still gets one separator.
TEST(Env, ExpandWithHomeEndingInSeparator) {
    const Env env = Env::for_home("/home/ana/");
    EXPECT_EQ(env.expand("~/Movies").native(), "/home/ana/Movies");
    EXPECT_EQ(env.expand("~").native(), "/home/ana/");
}

// Sets HOME for one test and puts the previous value back.
class HomeVar {
  public:
    // The old value is copied into a string before setenv, since a pointer returned by getenv may
    // not stay valid once the environment changes; an absent HOME is remembered as nullopt so the
    // destructor unsets it.
    explicit HomeVar(const char* value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", value, 1);
    }
    ~HomeVar() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

  private:
    std::optional<std::string> old_;
};

// Empty means there is no entry or no directory, and the fallback test then expects system to
// fail.
std::string user_db_home() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

TEST(Env, SystemTakesHomeAsGiven) {
    // The folder does not exist, so system takes HOME without checking or resolving it and keeps
    // its trailing slash.
    HomeVar home("/nonexistent/sorvane-home/");
    const auto env = Env::system();
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->home_dir.native(), "/nonexistent/sorvane-home/");
    EXPECT_EQ(env->data_dir.native(),
              "/nonexistent/sorvane-home/Library/Application Support/Sorvane");
}

// Every later comparison (the planner's, the quarantine's) takes the home folder component by
// component without resolving anything: so it is made absolute and freed of "." and ".." here,
// once, or refused when that cannot be done.
TEST(Env, SystemSettlesTheHomeFolder) {
    sorvane_test::TempDir tmp;
    // Expected strings are built from the canonical path, so a temporary folder reached through a
    // link still matches what system settles.
    const fs::path base = fs::canonical(tmp.path());
    sorvane_test::make_dir(base / "x/x2");
    sorvane_test::make_symlink(base / "x/x2", base / "link");
    struct Case {
        std::string home;
        std::optional<std::string> settled;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/sorvane-home", "/nonexistent/sorvane-home"},
        {"home", base.string() + "/home"},
        {"./home/", base.string() + "/home/"},
        {base.string() + "//./home/.", base.string() + "/home/"},
        {base.string() + "/x/../home", base.string() + "/home"},
        {"x/../../home", fs::canonical(base / "..").string() + "/home"},
        // ".." is resolved by the system: after a link it leads to the link's target's parent.
        {base.string() + "/link/../y", base.string() + "/x/y"},
        {base.string() + "/missing/../home", std::nullopt},
        {base.string() + "/x/..", base.string()},
    };
    const fs::path cwd = fs::current_path();
    // Relative HOME values such as "home" resolve against the working directory, so base is made
    // current for the table and the old directory is restored afterwards.
    fs::current_path(base);
    for (const Case& c : cases) {
        HomeVar home(c.home.c_str());
        const auto env = Env::system();
        if (!c.settled) {
            EXPECT_FALSE(env.has_value()) << c.home;
            continue;
        }
        ASSERT_TRUE(env.has_value()) << c.home;
        EXPECT_EQ(env->home_dir.native(), *c.settled) << c.home;
    }
    fs::current_path(cwd);
}

TEST(Env, SystemFallsBackToTheUserDatabase) {
    const std::string db = user_db_home();
    {
        // An empty HOME is treated as though it were unset, so the user database is consulted.
        HomeVar home("");
        const auto env = Env::system();
        if (db.empty()) {
            EXPECT_FALSE(env.has_value());
        } else {
            ASSERT_TRUE(env.has_value());
            EXPECT_EQ(env->home_dir.native(), db);
        }
    }
    {
        // HomeVar can only set HOME, so it is unset by hand here and restored straight after
        // system, before any assertion can end the test early.
        const std::optional<std::string> old =
            std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        ::unsetenv("HOME");
        const auto env = Env::system();
        if (old) ::setenv("HOME", old->c_str(), 1);
        ASSERT_EQ(env.has_value(), !db.empty());
        if (env) {
            EXPECT_EQ(env->home_dir.native(), db);
        }
    }
}

TEST(Env, CreativeRootsKeepsFoldersInFixedOrder) {
    sorvane_test::TempDir tmp;
    const fs::path home = sorvane_test::make_dir(tmp / "home");
    sorvane_test::make_dir(home / "Music");
    sorvane_test::make_dir(home / "Movies");
    const Env env = Env::for_home(home);
    // Movies comes before Music in the result even though Music was created first, so the order is
    // fixed rather than taken from creation.
    EXPECT_EQ(env.creative_roots(), (std::vector<fs::path>{home / "Movies", home / "Music"}));

    // A link to a folder counts under its own path; a link to a file, a dangling link and a
    // plain file do not count.
    sorvane_test::make_dir(tmp / "elsewhere/videos");
    sorvane_test::make_symlink(tmp / "elsewhere/videos", home / "Videos");
    sorvane_test::write_file(tmp / "elsewhere/file", 10);
    sorvane_test::make_symlink(tmp / "elsewhere/file", home / "Pictures");
    sorvane_test::make_symlink(tmp / "missing", home / "Desktop");
    sorvane_test::write_file(home / "Documents", 10);
    // The Videos link is listed between Movies and Music under its own path, not its target's.
    EXPECT_EQ(env.creative_roots(),
              (std::vector<fs::path>{home / "Movies", home / "Videos", home / "Music"}));
}

TEST(Env, CreativeRootsOfMissingHomeIsEmpty) {
    // A home that does not exist yields an empty list rather than a failure.
    EXPECT_TRUE(Env::for_home("/nonexistent/sorvane-home").creative_roots().empty());
}

}  // namespace

#include "sorvane_core/procs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sorvane_core::procs::is_running;
using sorvane_test::TempDir;
using sorvane_test::write_text;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stand-in pgrep: records its arguments one a line, prints noise on both outputs, and exits
// 0 only when called as `pgrep -fi "DaVinci Resolve"`.
fs::path stand_in_pgrep(const TempDir& tmp) {
    fs::path script = tmp / "pgrep";
    write_text(script,
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                   (tmp / "args").string() +
                   "'\n"
                   "echo out; echo err >&2\n"
                   "[ $# -eq 2 ] && [ \"$1\" = -fi ] && [ \"$2\" = 'DaVinci Resolve' ]\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

TEST(IsRunning, PassesTheNameAsOneArgumentAndReadsTheExitStatus) {
    TempDir tmp;
    fs::path pgrep = stand_in_pgrep(tmp);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool running = is_running("DaVinci Resolve", pgrep);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the probe's output is discarded
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(running);
    EXPECT_EQ(read_all(tmp / "args"), "-fi\nDaVinci Resolve\n");
    EXPECT_FALSE(is_running("Final Cut Pro", pgrep));
    EXPECT_EQ(read_all(tmp / "args"), "-fi\nFinal Cut Pro\n");
    // Shell characters are not interpreted: no shell stands between.
    EXPECT_FALSE(is_running("x; touch '" + (tmp / "pwned").string() + "'", pgrep));
    EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST(IsRunning, AProbeThatCannotStartCountsAsNotRunning) {
    TempDir tmp;
    EXPECT_FALSE(is_running("anything", tmp / "missing-pgrep"));
    write_text(tmp / "not-executable", "#!/bin/sh\nexit 0\n");
    ::chmod((tmp / "not-executable").c_str(), 0644);
    if (sorvane_test::permission_bits_apply() || ::geteuid() != 0) {
        EXPECT_FALSE(is_running("anything", tmp / "not-executable"));
    }
}

TEST(IsRunning, FindsARealProcessByItsCommandLineIgnoringCase) {
    if (::access(sorvane_core::procs::kDefaultPgrep, X_OK) != 0) {
        GTEST_SKIP() << "/usr/bin/pgrep is not installed";
    }
    const std::string token = "sorvane-Probe-" + std::to_string(::getpid());
    std::string sleep_prog = "/bin/sleep";
    std::string arg = "30";
    char* argv[] = {const_cast<char*>(token.c_str()), arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, sleep_prog.c_str(), nullptr, nullptr, argv, environ), 0);

    // pgrep reads the command line the child set at exec; give it a moment to get there.
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = is_running("SORVANE-PROBE-" + std::to_string(::getpid()));
        if (!seen) ::usleep(20000);
    }
    EXPECT_TRUE(seen);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(is_running(token));
}

}  // namespace

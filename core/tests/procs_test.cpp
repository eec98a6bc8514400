#include "sorvane_core/procs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sorvane_core::procs::is_running;
using sorvane_core::procs::run;
using sorvane_test::read_text;
using sorvane_test::TempDir;
using sorvane_test::write_text;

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
    EXPECT_EQ(read_text(tmp / "args"), "-fi\nDaVinci Resolve\n");
    EXPECT_FALSE(is_running("Final Cut Pro", pgrep));
    EXPECT_EQ(read_text(tmp / "args"), "-fi\nFinal Cut Pro\n");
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

TEST(Run, StreamsArgumentsAndExitStatus) {
    TempDir tmp;
    // Prints its arguments one a line and then what it reads, says something on standard
    // error, and exits with the status named by its first argument.
    fs::path prog = write_text(tmp / "prog",
                               "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                               "cat; echo err >&2; exit \"$1\"\n");
    ::chmod(prog.c_str(), 0755);

    auto ok = run({prog.native(), "0", "two words", "$HOME;"},
                  {.null_input = true, .capture_output = true});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->exited_ok);
    EXPECT_EQ(ok->output, "0\ntwo words\n$HOME;\n");  // no shell expands or splits them

    auto failed = run({prog.native(), "3"}, {.null_input = true, .capture_output = true});
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->exited_ok);
    EXPECT_EQ(failed->output, "3\n");

    auto discarded = run({prog.native(), "0"}, {.null_input = true});
    ASSERT_TRUE(discarded);
    EXPECT_TRUE(discarded->exited_ok);
    EXPECT_EQ(discarded->output, "");
}

// A program that prints without end (a broken or hostile property-list tool) must not take the
// process's memory with it: past the limit the child is stopped and counts as failed.
TEST(Run, OutputBeyondTheLimitStopsTheChildAndCountsAsFailed) {
    TempDir tmp;
    const std::size_t limit = sorvane_core::procs::kMaxCapturedOutput;
    fs::path prog = write_text(tmp / "flood", "#!/bin/sh\nhead -c " + std::to_string(4 * limit) +
                                                  " /dev/zero\necho done > '" +
                                                  (tmp / "ended").string() + "'\n");
    ::chmod(prog.c_str(), 0755);
    auto r = run({prog.native()}, {.null_input = true, .capture_output = true});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exited_ok);
    EXPECT_LE(r->output.size(), limit);
    EXPECT_FALSE(fs::exists(tmp / "ended"));  // stopped, not left to finish

    // Up to the limit the output is read whole.
    write_text(prog, "#!/bin/sh\nhead -c " + std::to_string(limit) + " /dev/zero\n");
    auto whole = run({prog.native()}, {.null_input = true, .capture_output = true});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->exited_ok);
    EXPECT_EQ(whole->output.size(), limit);
}

TEST(Run, NothingStartsWithoutAProgramOrWithANulByte) {
    TempDir tmp;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {(tmp / "missing").native()},
        {"/bin/true", std::string("a\0b", 3)},
        {std::string("/bin/true\0x", 11)},
    };
    for (const auto& args : cases) {
        EXPECT_FALSE(run(args, {.capture_output = true})) << args.size() << " arguments";
    }
}

// Children started at the same time from several threads hold only their own pipe: a child
// that inherited another's write end would keep that one's read from ending.
TEST(Run, ConcurrentChildrenInheritNoOtherPipe) {
    if (!fs::exists("/proc/self/fd") || ::access("/bin/ls", X_OK) != 0) {
        GTEST_SKIP() << "no /proc/self/fd or /bin/ls";
    }
    const std::vector<std::string> list_fds = {"/bin/ls", "/proc/self/fd"};
    auto alone = run(list_fds, {.null_input = true, .capture_output = true});
    ASSERT_TRUE(alone && alone->exited_ok);
    std::vector<std::vector<std::string>> seen(8);
    std::vector<std::thread> threads;
    for (auto& out : seen) {
        threads.emplace_back([&out, &list_fds] {
            for (int i = 0; i < 25; ++i) {
                auto r = run(list_fds, {.null_input = true, .capture_output = true});
                out.push_back(r ? r->output : "not started");
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& out : seen) {
        for (const auto& o : out) ASSERT_EQ(o, alone->output);
    }
}

}  // namespace

// Test helpers for driving the real sorvane-headless binary through a script of JSON lines, one
// step at a time, comparing each reply line with an expected line that may hold placeholders.
//
// Placeholders, written between angle brackets:
//   <name>       the text of variable `name` (in input lines and in expected lines)
//   <id>         12 lowercase hexadecimal characters; <id:name> also stores them in `name`
//   <n>          one or more decimal digits; <n:name> also stores them in `name`
//   <*>          any text, up to the first place where the rest of the line continues
// Everything else in an expected line must match byte for byte.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace sorvane_shell_test {

namespace fs = std::filesystem;
using nlohmann::json;
using Vars = std::map<std::string, std::string>;

// Fixture helpers from the shared test-support library.
using sorvane_test::allocated_size;
using sorvane_test::plutil_stand_in;
using sorvane_test::read_text;
using sorvane_test::TempDir;
using sorvane_test::tree_allocated_size;
using sorvane_test::write_file;
using sorvane_test::write_text;

inline std::string num(std::uint64_t n) {
    return std::to_string(n);
}

// A stand-in for pgrep: exits 0 when the name it is asked about (its last argument) equals a
// line of `running_list`, ignoring case; the test edits that file to start and stop programs.
inline fs::path make_pgrep(const fs::path& dir, const fs::path& running_list) {
    const fs::path script = dir / "pgrep";
    sorvane_test::write_script(
        script, "#!/bin/sh\n[ \"$1\" = -fi ] || exit 3\nexec grep -qixF -- \"$2\" '" +
                    running_list.string() + "'\n");
    write_text(running_list, "");
    return script;
}

struct DriverOptions {
    std::vector<std::string> args;  // the driver's options
    std::vector<std::string> env;   // "NAME=value", besides PATH
    fs::path cwd;                   // working folder (empty: the test's)
    std::optional<uid_t> uid;       // run as this user (root only)
};

// One running sorvane-headless with pipes to its standard input and output.
class Driver {
  public:
    explicit Driver(const DriverOptions& opt) {
        // A driver that dies must fail the test, not end it with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> argv_s = {SORVANE_HEADLESS};
        argv_s.insert(argv_s.end(), opt.args.begin(), opt.args.end());
        std::vector<std::string> env_s = {"PATH=/usr/bin:/bin"};
        for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(pass)) env_s.push_back(std::string(pass) + "=" + v);
        env_s.insert(env_s.end(), opt.env.begin(), opt.env.end());
        std::vector<char*> argv, envp;
        for (auto& s : argv_s) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env_s) envp.push_back(s.data());
        envp.push_back(nullptr);

        int in[2], out[2];
        if (pipe(in) != 0) throw std::runtime_error("pipe failed");
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
            if (opt.uid) {
                if (setgroups(0, nullptr) != 0 || setgid(*opt.uid) != 0 || setuid(*opt.uid) != 0)
                    _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Driver() { finish(); }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    pid_t pid() const { return pid_; }

    // Writes the text to the driver's input as it is.
    void send(std::string_view text) {
        while (!text.empty() && in_ >= 0) {
            const ssize_t n = write(in_, text.data(), text.size());
            if (n <= 0) break;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void send_line(const std::string& line) { send(line + "\n"); }

    // The next output line, or nothing at the end of the output.
    std::optional<std::string> read_line() {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char buf[65536];
            const ssize_t n = out_ >= 0 ? read(out_, buf, sizeof buf) : 0;
            if (n <= 0) {
                if (buffer_.empty()) return std::nullopt;
                return std::exchange(buffer_, {});
            }
            buffer_.append(buf, buf + n);
        }
    }

    // Closes the input, waits for the driver and gives its exit status; the output lines not
    // read yet go to `rest` when one is given.
    int finish(std::vector<std::string>* rest = nullptr) {
        if (pid_ <= 0) return status_;
        if (in_ >= 0) close(std::exchange(in_, -1));
        while (auto line = read_line()) {
            if (rest != nullptr) rest->push_back(std::move(*line));
        }
        close(std::exchange(out_, -1));
        int status = 0;
        waitpid(std::exchange(pid_, -1), &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string buffer_;
};

// Replaces every <name> whose name is a variable by its text.
inline std::string substitute(std::string_view text, const Vars& vars) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            const auto close = text.find('>', i);
            if (close != std::string_view::npos) {
                auto it = vars.find(std::string(text.substr(i + 1, close - i - 1)));
                if (it != vars.end()) {
                    out += it->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

// Matches `actual` against the pattern (see the top of this file), storing captures in
// `vars`. Gives the empty text on a match, else where the match failed.
inline std::string match_line(std::string_view pattern, std::string_view actual, Vars& vars) {
    std::size_t p = 0, a = 0;
    auto fail = [&](std::string_view why) {
        return std::string(why) + " at reply byte " + std::to_string(a) + ": ..." +
               std::string(actual.substr(a, 80)) + "\n  expected: ..." +
               std::string(pattern.substr(p, 80));
    };
    while (p < pattern.size()) {
        if (pattern[p] == '<') {
            const auto close = pattern.find('>', p);
            if (close == std::string_view::npos) return fail("unclosed placeholder");
            const std::string token(pattern.substr(p + 1, close - p - 1));
            const auto colon = token.find(':');
            const std::string kind = token.substr(0, colon);
            const std::string name = colon == std::string::npos ? "" : token.substr(colon + 1);
            if (kind == "id" || kind == "n") {
                std::size_t len = 0;
                if (kind == "id") {
                    while (len < 12 && a + len < actual.size() &&
                           std::string_view("0123456789abcdef").find(actual[a + len]) !=
                               std::string_view::npos)
                        ++len;
                    if (len != 12) return fail("no 12-digit id");
                } else {
                    while (a + len < actual.size() && actual[a + len] >= '0' &&
                           actual[a + len] <= '9')
                        ++len;
                    if (len == 0) return fail("no number");
                }
                if (!name.empty()) vars[name] = std::string(actual.substr(a, len));
                a += len;
                p = close + 1;
                continue;
            }
            if (kind == "*") {
                // Up to the first place where the next literal piece of the pattern follows.
                std::size_t next = close + 1;
                std::size_t stop = pattern.find('<', next);
                std::string_view literal = pattern.substr(
                    next, stop == std::string_view::npos ? std::string_view::npos : stop - next);
                if (literal.empty()) return std::string();  // the rest of the line
                const auto at = actual.find(literal, a);
                if (at == std::string_view::npos) return fail("text after <*> not found");
                a = at;
                p = next;
                continue;
            }
            auto it = vars.find(token);
            if (it == vars.end()) return fail("unknown placeholder <" + token + ">");
            if (actual.substr(a, it->second.size()) != it->second)
                return fail("variable <" + token + "> differs");
            a += it->second.size();
            p = close + 1;
            continue;
        }
        if (a >= actual.size() || actual[a] != pattern[p]) return fail("mismatch");
        ++a;
        ++p;
    }
    if (a != actual.size()) return fail("reply longer than expected");
    return {};
}

struct Step {
    std::string in;   // one JSON line; <name> takes a variable's text
    std::string out;  // the expected reply line (placeholders as above)
    // Runs before the line is sent (changes to the fixture between commands).
    std::function<void(Vars&)> before = {};
    // Runs on the parsed reply after a match.
    std::function<void(const json&, Vars&)> check = {};
};

// Sends the steps one by one and checks every reply. Stops at the first reply that does not
// match (later steps would depend on it).
inline void run_steps(Driver& d, const std::vector<Step>& steps, Vars& vars) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.in);
        if (s.before) s.before(vars);
        d.send_line(substitute(s.in, vars));
        const auto reply = d.read_line();
        ASSERT_TRUE(reply.has_value()) << "the driver ended early";
        const std::string why = match_line(s.out, *reply, vars);
        ASSERT_EQ(why, "") << "reply: " << *reply;
        if (s.check) s.check(json::parse(*reply), vars);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The JSON text of a string (quoted and escaped as the replies write it).
inline std::string quoted(std::string_view text) {
    return json(std::string(text)).dump();
}

}  // namespace sorvane_shell_test

// Child processes: starting a program with an argument vector (never through a shell), and the
// process probe that tells whether an application that must be closed before a cleanup is
// running.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane_core::procs {

inline constexpr const char* kDefaultPgrep = "/usr/bin/pgrep";

// The most standard output `run` reads from one program. A program that prints more (the
// JSON of a sane property list is a few kilobytes) is stopped and counts as failed.
inline constexpr std::size_t kMaxCapturedOutput = 16 * 1024 * 1024;

// How a started program's standard streams are set up. Standard error is always discarded;
// standard output is discarded or, with `capture_output`, read whole by the caller (up to
// kMaxCapturedOutput).
struct Streams {
    bool null_input = false;  // standard input from /dev/null instead of the caller's
    bool capture_output = false;
};

// What a program that could be started left behind.
struct Outcome {
    bool exited_ok = false;  // it exited with status 0
    std::string output;      // its standard output when captured
};

// Starts `args[0]` (a path: no search path is consulted) with exactly `args` as its argument
// vector and waits for it, blocking the calling thread for the child's lifetime. Empty when it
// cannot be started: no arguments, an argument holding a NUL byte (it cannot be passed to a
// program), or a failed start. Starts from several threads are serialised so that no child
// inherits the pipe of another thread's child; the children then run and are awaited freely.
std::optional<Outcome> run(const std::vector<std::string>& args, Streams streams = {});

// Runs `pgrep -fi NAME` (no shell; standard output and error discarded, standard input the
// caller's) and waits for it: exit status 0 means a process whose full command line matches
// the name, ignoring case, is running. A probe that cannot be started counts as not running.
// Blocks the calling thread for the child's lifetime.
bool is_running(std::string_view name, const std::filesystem::path& pgrep = kDefaultPgrep);

}  // namespace sorvane_core::procs

// The driver of every fuzz target when it is not built with libFuzzer: it runs the target on
// every input of its corpus, then on random edits of those inputs.
//
//   fuzz_<target> [--mutations N] [--seed S] CORPUS...
//
// CORPUS is a file or a folder (its regular files, in name order). Exit status 0 when the
// target ran on every input; a target that finds a fault aborts, and the input it was given is
// then written to "fuzz-failed-input" in the working folder.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Pieces of JSON and of awkward text that the edits insert.
const char* const kTokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    " ",
    "null",
    "true",
    "false",
    "0",
    "-0",
    "-1",
    "1.5",
    "30.0",
    "50.0",
    "4e1",
    "1e999",
    "-9223372036854775809",
    "18446744073709551616",
    "4294967296",
    "\"x\"",
    "\"k\"",
    "\"ids\"",
    "\"kind\"",
    "\"rules\"",
    "\"protected_dirs\"",
    "\"quarantine_days\"",
    "\"\\u0000\"",
    "\"\\u001b\"",
    "\"\\u00e9\"",
    "\"e\\u0301\"",
    "\"\\ud83c\\udf66\"",
    "\"\\\"\\\\\"",
    "\xff",
    "\xc3",
    "\xe2\x80\x8b",
    "\xf0\x9f\x8d\xa6",
};

// The input being run, for the abort handler.
const std::string* g_current = nullptr;

extern "C" void write_failed_input(int sig) {
    if (g_current != nullptr) {
        const int fd = ::open("fuzz-failed-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, g_current->data(), g_current->size());
            ::close(fd);
        }
        static const char kNote[] = "fuzz: the failing input is in fuzz-failed-input\n";
        (void)!::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

std::string mutate(std::string s, std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
        const std::size_t at = pick(s.size() + 1);
        switch (rng() % 5) {
            case 0:
                if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
                break;
            case 1:
                s.insert(at, 1, static_cast<char>(rng() & 0xff));
                break;
            case 2:
                s.insert(at, kTokens[pick(std::size(kTokens))]);
                break;
            case 3:
                if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng() & 0xff);
                break;
            default: {
                if (s.empty()) break;
                const std::size_t from = pick(s.size());
                s.insert(at, s.substr(from, 1 + pick(64)));
            }
        }
    }
    return s;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::string& input) {
    g_current = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_current = nullptr;
}

// The usage: on standard output with status 0 when asked for (--help), else on standard error
// with status 2.
int usage(const char* program, bool asked) {
    std::fprintf(asked ? stdout : stderr, "usage: %s [--mutations N] [--seed S] CORPUS...\n",
                 program);
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    long mutations = 0;
    unsigned long seed = 20261216;
    std::vector<std::filesystem::path> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") return usage(argv[0], true);
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--seed" && i + 1 < argc) {
            seed = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg.starts_with("--")) {
            return usage(argv[0], false);
        } else {
            sources.emplace_back(arg);
        }
    }
    std::vector<std::string> corpus;
    for (const auto& source : sources) {
        std::error_code ec;
        if (std::filesystem::is_directory(source, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(source))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) corpus.push_back(read_file(f));
        } else if (std::filesystem::is_regular_file(source, ec)) {
            corpus.push_back(read_file(source));
        } else {
            std::fprintf(stderr, "fuzz: no corpus at %s\n", source.c_str());
            return 2;
        }
    }
    if (corpus.empty()) return usage(argv[0], false);
    ::signal(SIGABRT, write_failed_input);

    for (const auto& input : corpus) run(input);
    std::mt19937_64 rng(seed);
    for (long n = 0; n < mutations; ++n) run(mutate(corpus[rng() % corpus.size()], rng));
    std::printf("%zu corpus inputs and %ld edits of them, every property held\n", corpus.size(),
                mutations);
    return 0;
}

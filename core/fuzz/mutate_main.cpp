// A small mutation driver for compilers without libFuzzer: it feeds the target random edits of
// seed inputs. Usage: <program> ITERATIONS SEED_FILE...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The driver ignores the return value, so the closing line is printed only when no call has
// stopped the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Fragments that edit case 2 inserts whole at a random position.
const char* const kTokens[] = {"{",
                               "}",
                               "[",
                               "]",
                               ",",
                               ":",
                               "\"",
                               "\\",
                               "-1",
                               "0",
                               "1.5",
                               "50.0",
                               "null",
                               "true",
                               "\"x\"",
                               "1e999",
                               "18446744073709551616",
                               "\xff",
                               "\xc3",
                               "\"kind\"",
                               "\"rules\""};

std::string mutate(std::string s, std::mt19937_64& rng) {
    // Gives an index in [0, n), or 0 when n is 0, so an empty string never reaches a modulo by
    // zero.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(rng() % n); };
    int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits; ++k) {
        // Ranges over 0..size inclusive, so inserts can also append at the end.
        std::size_t at = pick(s.size() + 1);
        switch (rng() % 5) {
            case 0:
                // Removes 1 to 8 characters; erase clamps the count at the end, e.g. size 3, start
                // 2, count 8 removes one.
                if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
                break;
            case 1:
                s.insert(at, 1, char(rng() & 0xff));
                break;
            case 2:
                s.insert(at, kTokens[pick(std::size(kTokens))]);
                break;
            case 3:
                if (!s.empty()) s[pick(s.size())] = char(rng() & 0xff);
                break;
            default: {
                if (s.empty()) break;
                std::size_t from = pick(s.size());
                // substr is taken before the insert, so 1 to 64 characters of the unedited string
                // are copied, clamped at its end.
                s.insert(at, s.substr(from, 1 + pick(64)));
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ITERATIONS SEED_FILE...\n", argv[0]);
        return 2;
    }
    const long iterations = std::stol(argv[1]);
    std::vector<std::string> seeds;
    for (int k = 2; k < argc; ++k) {
        std::ifstream in(argv[k], std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // With a fixed seed, the same iteration count and seed files give the same sequence of inputs.
    std::mt19937_64 rng(12345);
    for (long n = 0; n < iterations; ++n) {
        // argc >= 3 guarantees at least one seed, so the modulo has a nonzero divisor.
        std::string input = mutate(seeds[rng() % seeds.size()], rng);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::printf("%ld inputs, no failure\n", iterations);
    return 0;
}

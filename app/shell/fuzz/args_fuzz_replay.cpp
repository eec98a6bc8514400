// Runs the argument-reader fuzz target over a fixed pseudo-random corpus (for compilers
// without libFuzzer). Exit status 0 when every property held; the target aborts otherwise.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Pieces of JSON and of awkward text, glued together at random.
const char* const kPieces[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"k\"",
    "\"ids\"",
    "null",
    "true",
    "false",
    "0",
    "-0",
    "-1",
    "1.5",
    "30.0",
    "4e1",
    "1e400",
    "-9223372036854775809",
    "18446744073709551616",
    "4294967296",
    "\"a\"",
    "\"\\u0000\"",
    "\"\\u001b\"",
    "\"\\u00e9\"",
    "\"e\\u0301\"",
    "\"\\ud83c\\udf66\"",
    "\"\\\"\\\\\"",
    "{\"protected_dirs\":[\"~/x\",1]}",
    "{\"quarantine_days\":90}",
    " ",
    "\xff",
    "\xc3",
    "\xe2\x80\x8b",
    "\xf0\x9f\x8d\xa6",
};

}  // namespace

int main() {
    std::mt19937_64 rng(20261216);
    std::vector<std::uint8_t> input;
    for (int round = 0; round < 40000; ++round) {
        input.clear();
        if (round % 4 == 0) {
            const std::size_t n = rng() % 24;
            for (std::size_t i = 0; i < n; ++i) input.push_back(static_cast<std::uint8_t>(rng()));
        } else {
            const std::size_t n = 1 + rng() % 8;
            for (std::size_t i = 0; i < n; ++i) {
                const std::string piece = kPieces[rng() % std::size(kPieces)];
                input.insert(input.end(), piece.begin(), piece.end());
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("40000 inputs, every property held\n");
    return 0;
}

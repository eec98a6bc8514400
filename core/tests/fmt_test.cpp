#include "sorvane_core/fmt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using sorvane_core::fmt::bytes;

TEST(FmtBytes, Table) {
    const std::vector<std::pair<std::uint64_t, const char*>> cases = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1,0 KB"},
        {1500, "1,5 KB"},
        // 1.25 is exact in binary: the tie goes to the even digit.
        {1250, "1,2 KB"},
        {1750, "1,8 KB"},
        // 1.35 is stored slightly above 1.35, so it rounds up.
        {1350, "1,4 KB"},
        // The unit is chosen before rounding.
        {999949, "999,9 KB"},
        {999950, "1000,0 KB"},
        {1000000, "1,0 MB"},
        {1234567, "1,2 MB"},
        {10000000000ULL, "10,0 GB"},
        {1000000000000ULL, "1,0 TB"},
        // TB is the largest unit.
        {1000000000000000ULL, "1000,0 TB"},
        {UINT64_MAX, "18446744,1 TB"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(bytes(n), want) << n;
}

}  // namespace

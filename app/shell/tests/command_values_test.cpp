// Values the command bodies compute before any reply: the volume figures and the settings
// argument read as the record reader reads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands.hpp"

namespace sorvane_app {
namespace {

// Checks two values the command bodies compute before replying, each against a table of cases.
// volume_info takes a total and a free count and reports used as total minus free, or zero when
// free is larger. Its JSON form writes the keys in the order total, free, used. settings_from_arg
// reads a JSON settings argument: an empty object gives no folders and 30 days, unknown keys are
// ignored, and every wrong shape or range yields one fixed message.
TEST(Volume, UsedNeverBelowZero) {
    struct Case {
        std::uint64_t total, free, used;
    };
    // Subtracting 1001 from 1000 in unsigned arithmetic would wrap to a huge number, so the
    // expected used is 0. UINT64_MAX with free 0 shows that the full range passes through without
    // overflow.
    const Case cases[] = {
        {1000, 250, 750}, {1000, 1000, 0},
        {1000, 1001, 0},  // some file systems report more available than their size
        {0, 5, 0},        {UINT64_MAX, 0, UINT64_MAX},
    };
    for (const auto& c : cases) {
        const VolumeInfo v = volume_info(c.total, c.free);
        EXPECT_EQ(v.total, c.total);
        EXPECT_EQ(v.free, c.free);
        EXPECT_EQ(v.used, c.used) << c.total << " " << c.free;
    }
    // dump() compares exact text, so this pins the key order total, free, used as well as the
    // value 10 - 4 = 6.
    EXPECT_EQ(to_json(volume_info(10, 4)).dump(), R"({"total":10,"free":4,"used":6})");
}

TEST(SettingsArg, ReadsLikeTheRecordReader) {
    struct Ok {
        const char* json;
        std::vector<std::string> dirs;
        std::uint32_t days;
    };
    // The repeated folder and the path with a doubled and a trailing slash come back exactly as
    // given, so the reader neither removes duplicates nor normalises paths. The key theme is
    // ignored. 4294967295 is the largest u32 and is accepted.
    const Ok ok[] = {
        {R"({})", {}, 30},
        {R"({"quarantine_days": 90})", {}, 90},
        {R"({"protected_dirs": ["~/Fotos", "/a//b/", "~/Fotos"]})",
         {"~/Fotos", "/a//b/", "~/Fotos"},
         30},
        {R"({"protected_dirs": [], "quarantine_days": 8, "theme": "dark"})", {}, 8},
        {R"({"quarantine_days": 4294967295})", {}, 4294967295u},
    };
    for (const auto& c : ok) {
        auto s = settings_from_arg(nlohmann::json::parse(c.json));
        ASSERT_TRUE(s.has_value()) << c.json << ": " << s.error();
        std::vector<std::string> dirs;
        // protected_dirs holds paths, so they are compared through string() against the expected
        // text byte for byte.
        for (const auto& d : s->protected_dirs) dirs.push_back(d.string());
        EXPECT_EQ(dirs, c.dirs) << c.json;
        EXPECT_EQ(s->quarantine_days, c.days) << c.json;
    }
    struct Bad {
        const char* json;
        const char* reason;
    };
    // A wrong JSON kind gives "invalid type" and an integer outside u32 (below 0 or above
    // 4294967295) gives "invalid value". 30.0 is refused even though it is integral, because it is
    // a floating point number.
    const Bad bad[] = {
        {"null", "invalid type: null, expected struct Settings"},
        {"true", "invalid type: boolean `true`, expected struct Settings"},
        {"30", "invalid type: integer `30`, expected struct Settings"},
        {R"("x")", R"(invalid type: string "x", expected struct Settings)"},
        {"[[], 30]", "invalid type: sequence, expected struct Settings"},
        {R"({"protected_dirs": 5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"protected_dirs": null})", "invalid type: null, expected a sequence"},
        {R"({"protected_dirs": ["a", 1]})", "invalid type: integer `1`, expected path string"},
        {R"({"quarantine_days": 30.0})", "invalid type: floating point `30.0`, expected u32"},
        {R"({"quarantine_days": "30"})", R"(invalid type: string "30", expected u32)"},
        {R"({"quarantine_days": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"quarantine_days": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        // Both wrong: the first key in sorted order is reported.
        {R"({"quarantine_days": -1, "protected_dirs": 1})",
         "invalid type: integer `1`, expected a sequence"},
    };
    for (const auto& c : bad) {
        auto s = settings_from_arg(nlohmann::json::parse(c.json));
        // ASSERT_FALSE returns from the test on failure, so s.error() is never called on a result
        // that holds a value.
        ASSERT_FALSE(s.has_value()) << c.json;
        EXPECT_EQ(s.error(), c.reason) << c.json;
    }
}

}  // namespace
}  // namespace sorvane_app

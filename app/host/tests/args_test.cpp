// The argument readers' values and refusal texts.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sorvane_host/args.hpp"

namespace sorvane_host {
namespace {

// nlohmann::json::parse throws on malformed text, so every args string in these tests must be
// valid JSON, even where its shape is wrong on purpose.
Call make_call(std::string command, std::string_view args_json) {
    Call c;
    c.command = std::move(command);
    c.args = nlohmann::json::parse(args_json);
    return c;
}

// Every refusal from a reader that takes a call is wrapped this way. For example, frame("fast",
// "scan_disk", "x") gives: invalid args `fast` for command `scan_disk`: x.
std::string frame(std::string_view key, std::string_view cmd, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
           "`: " + std::string(reason);
}

// One refused argument object, paired with the inner reason expected after the frame.
struct Refusal {
    const char* args;
    const char* reason;
};

// Key lookup is case-sensitive, so "Fast" counts as missing. Integers, null, arrays and objects
// are not coerced; each is named by its own kind in the reason.
TEST(HostArgs, BooleanRefusals) {
    const Refusal cases[] = {
        {R"({})", "command scan_disk missing required key fast"},
        {R"({"Fast": true})", "command scan_disk missing required key fast"},
        {R"({"fast": "x"})", R"(invalid type: string "x", expected a boolean)"},
        {R"({"fast": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"fast": null})", "invalid type: null, expected a boolean"},
        {R"({"fast": [true]})", "invalid type: sequence, expected a boolean"},
        {R"({"fast": {}})", "invalid type: map, expected a boolean"},
    };
    // ASSERT stops at the first case that unexpectedly succeeds, because error() must not be read
    // from a value. The args text goes into each failure message so the broken case can be told
    // apart.
    for (const auto& tc : cases) {
        auto r = args::boolean(make_call("scan_disk", tc.args), "fast");
        ASSERT_FALSE(r.has_value()) << tc.args;
        EXPECT_EQ(r.error(), frame("fast", "scan_disk", tc.reason)) << tc.args;
    }
    // Keys other than the one asked for are ignored.
    EXPECT_EQ(args::boolean(make_call("scan_disk", R"({"fast": false, "x": 1})"), "fast"), false);
    // Arguments that are not an object have no keys at all.
    auto r = args::boolean(make_call("scan_disk", "[true]"), "fast");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), frame("fast", "scan_disk", "command scan_disk missing required key fast"));
}

TEST(HostArgs, StringAndOptionalString) {
    const Refusal cases[] = {
        {R"({})", "command open_site missing required key url"},
        {R"({"url": null})", "invalid type: null, expected a string"},
        {R"({"url": 2.5})", "invalid type: floating point `2.5`, expected a string"},
        {R"({"url": -3})", "invalid type: integer `-3`, expected a string"},
        {R"({"url": false})", "invalid type: boolean `false`, expected a string"},
    };
    for (const auto& tc : cases) {
        auto r = args::string(make_call("open_site", tc.args), "url");
        ASSERT_FALSE(r.has_value()) << tc.args;
        EXPECT_EQ(r.error(), frame("url", "open_site", tc.reason)) << tc.args;
    }
    EXPECT_EQ(args::string(make_call("open_site", R"({"url": "https://x/é"})"), "url"),
              "https://x/é");

    // optional_string treats an absent key and a null value alike, returning an empty optional
    // inside a success, whereas the required string reader refuses null. A value of another kind
    // is still refused.
    auto absent = args::optional_string(make_call("map_directory", R"({"limit": 1})"), "path");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    auto null = args::optional_string(make_call("map_directory", R"({"path": null})"), "path");
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->has_value());
    auto given = args::optional_string(make_call("map_directory", R"({"path": ""})"), "path");
    ASSERT_TRUE(given.has_value());
    // value_or("?") tells a present empty string from an absent one: an empty string counts as a
    // value.
    EXPECT_EQ(given->value_or("?"), "");
    auto wrong = args::optional_string(make_call("map_directory", R"({"path": 5})"), "path");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(),
              frame("path", "map_directory", "invalid type: integer `5`, expected a string"));
}

TEST(HostArgs, StringList) {
    const Refusal cases[] = {
        {R"({})", "command plan_cleanup missing required key ids"},
        {R"({"ids": "a"})", R"(invalid type: string "a", expected a sequence)"},
        {R"({"ids": null})", "invalid type: null, expected a sequence"},
        {R"({"ids": {"0": "a"}})", "invalid type: map, expected a sequence"},
        // An element of the wrong kind is refused with the element's own reason.
        {R"({"ids": ["a", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"ids": ["a", null]})", "invalid type: null, expected a string"},
    };
    // The element's reason names neither its index nor its position; only the surrounding frame
    // names the ids key.
    for (const auto& tc : cases) {
        auto r = args::string_list(make_call("plan_cleanup", tc.args), "ids");
        ASSERT_FALSE(r.has_value()) << tc.args;
        EXPECT_EQ(r.error(), frame("ids", "plan_cleanup", tc.reason)) << tc.args;
    }
    // Order and duplicates are kept as given, and an empty list is a valid value.
    auto ok = args::string_list(make_call("plan_cleanup", R"({"ids": ["b", "a", "b"]})"), "ids");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::vector<std::string>{"b", "a", "b"}));
    auto empty = args::string_list(make_call("plan_cleanup", R"({"ids": []})"), "ids");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// Negative integers are an invalid value, while any floating-point number is an invalid type, even
// an integral one. Both 40.0 and 4e1 are printed as 40.0.
TEST(HostArgs, UnsignedSize) {
    const Refusal cases[] = {
        {R"({})", "command map_directory missing required key limit"},
        {R"({"limit": -1})", "invalid value: integer `-1`, expected usize"},
        {R"({"limit": -9223372036854775808})",
         "invalid value: integer `-9223372036854775808`, expected usize"},
        {R"({"limit": 1.5})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"limit": 40.0})", "invalid type: floating point `40.0`, expected usize"},
        {R"({"limit": 4e1})", "invalid type: floating point `40.0`, expected usize"},
        // Past the 64-bit range the JSON reader already holds a floating-point number.
        {R"({"limit": 18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected usize"},
        {R"({"limit": "40"})", R"(invalid type: string "40", expected usize)"},
        {R"({"limit": null})", "invalid type: null, expected usize"},
        {R"({"limit": true})", "invalid type: boolean `true`, expected usize"},
    };
    for (const auto& tc : cases) {
        auto r = args::unsigned_size(make_call("map_directory", tc.args), "limit");
        ASSERT_FALSE(r.has_value()) << tc.args;
        EXPECT_EQ(r.error(), frame("limit", "map_directory", tc.reason)) << tc.args;
    }
    EXPECT_EQ(args::unsigned_size(make_call("map_directory", R"({"limit": 0})"), "limit"), 0u);
    // The accepted range runs from 0 up to the full unsigned 64-bit maximum, 18446744073709551615.
    // That is one below 18446744073709551616, which already parses as floating point.
    EXPECT_EQ(args::unsigned_size(make_call("map_directory", R"({"limit": 18446744073709551615})"),
                                  "limit"),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(HostArgs, BoundedUnsignedAndObject) {
    using nlohmann::json;
    // The bound is inclusive: 4294967295 reads back, and 4294967296 is refused using the type name
    // passed as the third argument. These texts carry no frame, because this reader takes a bare
    // value with no call or key.
    EXPECT_EQ(args::unsigned_value(json(4294967295u), 4294967295u, "u32"), 4294967295u);
    auto big = args::unsigned_value(json(4294967296u), 4294967295u, "u32");
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "invalid value: integer `4294967296`, expected u32");
    auto neg = args::unsigned_value(json(-7), 4294967295u, "u32");
    ASSERT_FALSE(neg.has_value());
    EXPECT_EQ(neg.error(), "invalid value: integer `-7`, expected u32");
    // A non-negative value held as a signed integer reads like any other.
    EXPECT_EQ(args::unsigned_value(json(std::int64_t{30}), 4294967295u, "u32"), 30u);

    // object refuses only a missing key; a present null comes back unchanged as a JSON null.
    auto missing = args::object(make_call("set_settings", "{}"), "settings");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), frame("settings", "set_settings",
                                     "command set_settings missing required key settings"));
    auto present = args::object(make_call("set_settings", R"({"settings": null})"), "settings");
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(present->is_null());
}

TEST(HostArgs, CommandNotFound) {
    // An empty name is inserted as it is, which leaves two spaces between the words.
    EXPECT_EQ(command_not_found("Volume"), "Command Volume not found");
    EXPECT_EQ(command_not_found(""), "Command  not found");
}

}  // namespace
}  // namespace sorvane_host

// The same value is described the same way by the core and by the host: one table of values,
// each given to the core's readers (the catalog document reader and the risk-class reader) and
// to the host's argument reader, whose refusals must all name the value alike.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sorvane_core/catalog.hpp"
#include "sorvane_core/types.hpp"
#include "sorvane_host/args.hpp"

namespace {

using nlohmann::json;

struct ValueCase {
    std::optional<std::string> text;  // the value as JSON text; none for a byte array
    json value;
    const char* name;  // how every reader names it
};

json parsed(const char* text) {
    return json::parse(text);
}

const ValueCase kCases[] = {
    {"null", parsed("null"), "null"},
    {"false", parsed("false"), "boolean `false`"},
    {"-1", parsed("-1"), "integer `-1`"},
    {"18446744073709551615", parsed("18446744073709551615"), "integer `18446744073709551615`"},
    {"1e20", parsed("1e20"), "floating point `1e20`"},
    {"30.0", parsed("30.0"), "floating point `30.0`"},
    {"0.0000001", parsed("0.0000001"), "floating point `1e-7`"},
    {"123456.789", parsed("123456.789"), "floating point `123456.789`"},
    {R"("nul\u0000end")", parsed(R"("nul\u0000end")"), R"(string "nul\0end")"},
    {R"("a\u00a0b")", parsed(R"("a\u00a0b")"), R"(string "a\u{a0}b")"},
    {R"("e\u0301")", parsed(R"("e\u0301")"), R"(string "e\u{301}")"},
    {R"("tab\t\"q\" \\")", parsed(R"("tab\t\"q\" \\")"), R"(string "tab\t\"q\" \\")"},
    {R"("ação")", parsed(R"("ação")"), R"(string "ação")"},
    {R"({"a": 1})", parsed(R"({"a": 1})"), "map"},
    {std::nullopt, json::binary({1, 2, 3}), "byte array"},
};

TEST(ValueTexts, CoreCatalogReader) {
    for (const auto& c : kCases) {
        if (!c.text) continue;  // a document holds no byte arrays
        auto got = sorvane_core::catalog::parse(R"({"rules": )" + *c.text + "}");
        ASSERT_FALSE(got.has_value()) << *c.text;
        const std::string want = std::string(sorvane_core::catalog::kInvalidPrefix) +
                                 "invalid type: " + c.name + ", expected a sequence at line 1";
        EXPECT_TRUE(got.error().starts_with(want)) << got.error() << "\nwant: " << want;
    }
}

TEST(ValueTexts, CoreRiskClassReader) {
    for (const auto& c : kCases) {
        if (c.value.is_string()) continue;  // a string is a variant name, refused by its text
        auto got = sorvane_core::risk_class_from_json(c.value);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(),
                  std::string("invalid type: ") + c.name + ", expected enum RiskClass");
    }
}

TEST(ValueTexts, HostArgumentReader) {
    for (const auto& c : kCases) {
        sorvane_host::Call call;
        call.command = "plan_cleanup";
        call.args = json::object({{"ids", c.value}});
        auto got = sorvane_host::args::string_list(call, "ids");
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error(), std::string("invalid args `ids` for command `plan_cleanup`: "
                                           "invalid type: ") +
                                   c.name + ", expected a sequence");
    }
}

}  // namespace

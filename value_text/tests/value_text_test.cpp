// The value descriptions: quoting with its escapes, the shortest decimal form of a double and
// the names of JSON values. Which of its callers says what is checked in the shell's tests,
// where one table of values runs through the core's and the host's readers alike.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sorvane_value_text/value_text.hpp"

namespace sorvane_value_text {
namespace {

TEST(ValueTextQuote, Escapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"catalog/macos.json inválido", R"("catalog/macos.json inválido")"},
        {"a\"b\\c'", R"("a\"b\\c'")"},
        {"l1\nl2\tx\ry", R"("l1\nl2\tx\ry")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},     // C1 control (Cc)
        {"e\xcc\x81", R"("e\u{301}")"},  // combining acute accent (Mn)
        {"\xe0\xa4\x95\xe0\xa4\x83", "\"\xe0\xa4\x95\xe0\xa4\x83\""},  // spacing mark (Mc): printed
        {"a\xc2\xa0"
         "b",
         R"("a\u{a0}b")"},                  // no-break space (Zs)
        {"\xe3\x80\x80", R"("\u{3000}")"},  // ideographic space (Zs)
        {"\xe2\x80\xa8", R"("\u{2028}")"},  // line separator (Zl)
        {"\xc2\xad", R"("\u{ad}")"},        // soft hyphen (Cf)
        {"\xe2\x80\x8b", R"("\u{200b}")"},  // zero-width space (Cf)
        {"\xe2\x80\x8c", R"("\u{200c}")"},  // zero-width non-joiner (Cf, extends)
        {"\xee\x80\x80", R"("\u{e000}")"},  // private use (Co)
        {"\xcd\xb8", R"("\u{378}")"},       // unassigned (Cn)
        {"\xef\xbf\xbe", R"("\u{fffe}")"},  // noncharacter (Cn)
        {"x\xffy", "\"x\xef\xbf\xbdy\""},   // a byte that is not UTF-8
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // encoded surrogate
        {"\xe2\x82", "\"\xef\xbf\xbd\""},              // truncated sequence: one replacement
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself prints
        {"\xf0\x9f\x8d\xa6", "\"\xf0\x9f\x8d\xa6\""},  // emoji stay as they are
        {"", R"("")"},
    };
    for (const auto& tc : cases) EXPECT_EQ(quote(tc.in), tc.out) << tc.in;
}

TEST(ValueTextQuote, FollowsTheUnicodeVersionOfIcu) {
    const std::string version = unicode_version();
    RecordProperty("unicode_version", version);
    // "<major>.<minor>" of a release with the properties used above (Unicode 6 and later).
    ASSERT_NE(version.find('.'), std::string::npos) << version;
    EXPECT_GE(std::stoi(version), 6) << version;
}

TEST(ValueTextShortest, Forms) {
    struct Case {
        double in;
        const char* out;
    };
    const Case cases[] = {
        {1.5, "1.5"},
        {30.0, "30.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e20, "1e20"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {-1e300, "-1e300"},
    };
    for (const auto& tc : cases) EXPECT_EQ(shortest(tc.in), tc.out) << tc.out;
}

TEST(ValueTextUnexpected, Names) {
    using nlohmann::json;
    struct Case {
        json value;
        const char* name;
    };
    const Case cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
        {json(std::int64_t{-9223372036854775807 - 1}), "integer `-9223372036854775808`"},
        {json(2.5), "floating point `2.5`"},
        {json("a\"b"), R"(string "a\"b")"},
        {json::array({1}), "sequence"},
        {json::object(), "map"},
        {json::binary({1, 2}), "byte array"},
        {json(json::value_t::discarded), "null"},
    };
    for (const auto& tc : cases) EXPECT_EQ(unexpected(tc.value), tc.name) << tc.name;
    EXPECT_EQ(invalid_type(json(30.0), "u32"), "invalid type: floating point `30.0`, expected u32");
    EXPECT_EQ(invalid_value(json(-1), "usize"), "invalid value: integer `-1`, expected usize");
}

TEST(ValueTextOsError, DescriptionAndNumber) {
    EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error(EACCES), "Permission denied (os error 13)");
    EXPECT_TRUE(os_error(99999).ends_with(" (os error 99999)")) << os_error(99999);
}

}  // namespace
}  // namespace sorvane_value_text

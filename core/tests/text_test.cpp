/*
 * Checks the core's text helpers against tables: lossy replaces each ill-formed stretch of UTF-8
 * with U+FFFD, lower applies full Unicode lowercase mapping in the root locale, and fill puts
 * arguments into {} placeholders in order. Each table row carries its own name, which the
 * instantiation's last argument turns into the test's name, so a failing row is reported by that
 * name.
 */
#include "sorvane_core/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace sorvane_core;

// One row: the input bytes and what lossy must give for them; when the two are equal, the input
// counts as valid UTF-8.
struct LossyCase {
    const char* name;
    std::string in;
    std::string out;  // lossy(in)
};

// U+FFFD, the replacement character.
const std::string R = "\xEF\xBF\xBD";

class LossyTest : public ::testing::TestWithParam<LossyCase> {};

// Besides the expected output, each row checks that is_valid_utf8 holds exactly when lossy changes
// nothing, that lossy's output is always valid, and that of_path gives the same text for a path
// built from the same bytes.
TEST_P(LossyTest, ReplacesEachMaximalSubpart) {
    const auto& c = GetParam();
    EXPECT_EQ(text::lossy(c.in), c.out);
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
    EXPECT_TRUE(text::is_valid_utf8(text::lossy(c.in)));
    EXPECT_EQ(text::of_path(std::filesystem::path(c.in)), c.out);
}

// The outputs show the rule: a cut-off but well-begun sequence becomes a single R
// (truncated_at_end, truncated_then_ascii), while bytes that can never continue a valid start, as
// in the overlong, surrogate and above_max rows, each get their own R.
INSTANTIATE_TEST_SUITE_P(
    Table, LossyTest,
    ::testing::Values(LossyCase{"empty", "", ""},
                      LossyCase{"ascii", "Downloads/a b.txt", "Downloads/a b.txt"},
                      LossyCase{"two_byte", "Música", "Música"},
                      LossyCase{"four_byte", "\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
                      LossyCase{"max_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      LossyCase{"lone_continuation", "a\x80z", "a" + R + "z"},
                      LossyCase{"overlong_two_byte", "\xC0\xAF", R + R},
                      LossyCase{"overlong_three_byte", "\xE0\x80\xAF", R + R + R},
                      LossyCase{"surrogate", "\xED\xA0\x80", R + R + R},
                      LossyCase{"above_max", "\xF4\x90\x80\x80", R + R + R + R},
                      LossyCase{"invalid_lead", "\xF5x\xFF", R + "x" + R},
                      LossyCase{"truncated_at_end", "ok\xE1\x80", "ok" + R},
                      LossyCase{"truncated_then_ascii",
                                "\xF0\x9F\x98"
                                "A",
                                R + "A"},
                      // The example of the Unicode Standard's table on maximal subparts.
                      LossyCase{"standard_example",
                                "a\xF1\x80\x80\xE1\x80\xC2"
                                "b\x80"
                                "c\x80\xBF"
                                "d",
                                "a" + R + R + R + "b" + R + "c" + R + R + "d"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LowerCase {
    const char* name;
    std::string in;
    std::string out;
};

class LowerTest : public ::testing::TestWithParam<LowerCase> {};

// Lowering may change the length, as the dotted_capital_i row shows with one character becoming i
// plus a combining mark, and ill-formed bytes come out as R, as in ill_formed_made_lossy.
TEST_P(LowerTest, FullUnicodeMapping) {
    EXPECT_EQ(text::lower(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LowerTest,
    ::testing::Values(LowerCase{"empty", "", ""},
                      LowerCase{"ascii", "Node_Modules.APP 42", "node_modules.app 42"},
                      LowerCase{"latin", "AÇÃO É ÚNICA", "ação é única"},
                      // Full mapping: capital I with dot becomes i + combining dot above.
                      LowerCase{"dotted_capital_i", "\xC4\xB0", "i\xCC\x87"},
                      // Root locale, not Turkish: plain I maps to i.
                      LowerCase{"plain_capital_i", "I", "i"},
                      // Final sigma is context-sensitive.
                      LowerCase{"greek_final_sigma", "ΟΔΟΣ", "οδος"},
                      LowerCase{"capital_sharp_s", "\xE1\xBA\x9E", "ß"},
                      LowerCase{"fullwidth", "ＡＰＰ", "ａｐｐ"},
                      LowerCase{"ill_formed_made_lossy",
                                "A\xFF"
                                "B\xC3",
                                "a" + R + "b" + R}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(TextFill, PlaceholdersTakeTheArgumentsInOrder) {
    EXPECT_EQ(sorvane_core::text::fill("{} travou {} vezes", {"Mail", "4"}), "Mail travou 4 vezes");
    // An argument's own braces are not read again; missing arguments leave their placeholder.
    EXPECT_EQ(sorvane_core::text::fill("a {} b {}", {"{}"}), "a {} b {}");
    // A template without placeholders comes back unchanged and the unused argument is dropped.
    EXPECT_EQ(sorvane_core::text::fill("sem marcas", {"x"}), "sem marcas");
}

}  // namespace

/*
 * Tests the strict reader in four ways. `parse` returns one value, or an error holding a message
 * and a byte offset, and a separate case checks the reader's full sentence. The `RepeatedKeys`
 * option changes how equal keys are handled. Subclasses of `Tree` steer `read` through `key`,
 * `skip_value`, `leave_out_too_deep` and `end`. `unsigned_value` words its refusals in the same
 * style as other errors.
 */
#include "sorvane_strict_json/strict_json.hpp"

#include <cstddef>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace sorvane_strict_json {
namespace {

// Wraps `inside` in `levels` pairs of brackets, so nested(2, "1") gives "[[1]]" and each bracket
// adds one level of depth.
std::string nested(std::size_t levels, const std::string& inside = "") {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

// An object of `n` members "k0", "k1", ... (each 0), open for more.
std::string many_keys(std::size_t n) {
    // The closing brace is left off so a case can add one more member, including a repeated key,
    // before closing the object: many_keys(2) gives {"k0":0,"k1":0.
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text;
}

TEST(StrictJson, ReadsOneValueOrSaysWhereAndWhyNot) {
    struct Case {
        std::string text;
        std::string what;  // empty: read
        std::size_t at = 0;
    };
    // An empty `what` means the text must read. Otherwise `at` is a byte offset; for a repeated
    // key it points at the colon after that key. In {"a":1,"a":1} the second "a" takes bytes 7 to
    // 9, so the offset is 10.
    const Case cases[] = {
        {" \t\r\n{\"a\":[1,{\"b\":null}]} \n", ""},
        {nested(kMaxDepth), ""},
        {nested(kMaxDepth + 1), "recursion limit exceeded", kMaxDepth + 1},
        {R"({"a":1,"a":1})", "duplicate field `a`", 10},
        {R"({"a":{"b":1},"c":{"b":1}})", ""},  // equal keys in different objects
        {R"([{"a":1,"b":{"a":2,"a":3}}])", "duplicate field `a`", 22},
        {"\xEF\xBB\xBF{}", "expected value", 1},
        {"{} x", "trailing characters", 4},
        {"", "EOF while parsing a value", 0},
        {"{\"a\":", "EOF while parsing an object", 5},
        {"[1,", "EOF while parsing a list", 3},
        {"[1 2]", "syntax error while parsing array - unexpected number literal; expected ']'", 5},
        // Places count bytes: a character of two bytes before the fault counts twice.
        {"{\"\u00e9\":1,\"\u00e9\":2}", "duplicate field `\u00e9`", 12},
        {"[\"\u00e9\" 1]",
         "syntax error while parsing array - unexpected number literal; expected ']'", 8},
        // Keys are compared as read, escapes undone.
        {"{\"\\u00e9\":1,\"\u00e9\":2}", "duplicate field `\u00e9`", 16},
        // Faults at the text's last byte.
        {R"({"a":1,"a")", "duplicate field `a`", 10},
        {"[1", "EOF while parsing a list", 2},
        {"[1.",
         "syntax error while parsing value - invalid number; expected digit after '.'; "
         "last read: '1.'",
         3},
        // Objects of many keys, and the objects after them.
        {many_keys(40) + "}", ""},
        {many_keys(40) + ",\"k0\":1}", "duplicate field `k0`", many_keys(40).size() + 5},
        {many_keys(40) + ",\"k20\":1}", "duplicate field `k20`", many_keys(40).size() + 6},
        {many_keys(40) + ",\"k39\":1}", "duplicate field `k39`", many_keys(40).size() + 6},
        {"[" + many_keys(40) + "}," + many_keys(40) + "}]", ""},
    };
    // The message after EXPECT_TRUE is only evaluated when the check fails, so `read.error()` is
    // reached only when there is no value.
    for (const Case& c : cases) {
        auto read = parse(c.text);
        if (c.what.empty()) {
            EXPECT_TRUE(read.has_value()) << c.text.substr(0, 40) << ": " << read.error().what;
            continue;
        }
        // ASSERT stops this test at the first unexpected success, because the two lines below call
        // `read.error()`, which needs an error.
        ASSERT_FALSE(read.has_value()) << c.text.substr(0, 40);
        EXPECT_EQ(read.error().what, c.what) << c.text.substr(0, 40);
        EXPECT_EQ(read.error().at, c.at) << c.text.substr(0, 40);
    }
}

TEST(StrictJson, MessagesKeepTheLastOfTwoEqualKeys) {
    // With `last_holds`, the later "a" replaces the earlier one, so the result equals the object
    // without the first member.
    auto read = parse(R"({"a":1,"b":2,"a":[3]})", RepeatedKeys::last_holds);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, Json::parse(R"({"a":[3],"b":2})"));
}

TEST(StrictJson, SyntaxFaultsKeepTheReadersWholeSentence) {
    // `reader_words` keeps the underlying reader's line-and-column sentence, while `what` in the
    // first test holds only the part after that prefix.
    auto read = parse("[1 2]");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().reader_words,
              "parse error at line 1, column 4: syntax error while parsing array - unexpected "
              "number literal; expected ']'");
}

// Skips the value of every member named "skip"; leaves out what nests too deep, noting the
// keys of the object it would have opened in.
class Picky final : public Tree {
  public:
    std::set<std::string> left_out;

    // The key is stored before `skip_value` and before deferring to Tree::key, so
    // `leave_out_too_deep` can name the member whose value it drops.
    bool key(string_t& k) override {
        last_key_ = k;
        if (k == "skip") skip_value();
        return Tree::key(k);
    }

  private:
    // Records the most recent key, which is the member whose value went past the depth bound.
    bool leave_out_too_deep() override {
        left_out.insert(last_key_);
        return true;
    }
    std::string last_key_;
};

TEST(StrictJson, AHandlerSkipsMembersAndLeavesOutWhatNestsTooDeep) {
    Picky picky;
    // Neither depth nor repeated keys are checked inside a skipped value.
    const std::string text = R"({"skip":{"x":1,"x":)" + nested(500) + R"(},"keep":1,"deep":)" +
                             nested(kMaxDepth + 5, "1") + R"(,"after":true})";
    // In both handler tests `read` is expected to return nothing, and the built tree is taken from
    // the handler afterwards.
    EXPECT_FALSE(read(text, picky).has_value());
    const Json& v = picky.value();
    EXPECT_FALSE(v.contains("skip"));
    EXPECT_EQ(v.at("keep"), 1);
    EXPECT_EQ(v.at("after"), true);
    EXPECT_EQ(picky.left_out, std::set<std::string>{"deep"});
    // What was opened within the bound is kept down to the level left out.
    const Json* level = &v.at("deep");
    // The "deep" array counts as level 1 and each first element adds one more. Together with the
    // enclosing object, the kMaxDepth − 1 arrays kept make kMaxDepth levels.
    std::size_t depth = 1;
    while (!level->empty()) {
        level = &level->at(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDepth - 1);
}

TEST(StrictJson, HandlersLearnWhereEachValueEnds) {
    struct Ends final : Tree {
        std::vector<std::size_t> ends;
        bool number_unsigned(number_unsigned_t v) override {
            ends.push_back(end());
            return Tree::number_unsigned(v);
        }
        bool string(string_t& v) override {
            ends.push_back(end());
            return Tree::string(v);
        }
        bool end_array() override {
            ends.push_back(end());
            return Tree::end_array();
        }
    } ends;
    EXPECT_FALSE(read(R"([12, "ab" ,3])", ends).has_value());
    // `end()` is the offset just past each value. In [12, "ab" ,3], 12 takes bytes 1–2, giving 3.
    // "ab" takes bytes 5–8, giving 9. 3 is byte 11, giving 12, and the bracket at 12 gives 13.
    EXPECT_EQ(ends.ends, (std::vector<std::size_t>{3, 9, 12, 13}));
}

TEST(StrictJson, UnsignedNumbersInTheHouseWords) {
    struct Case {
        const char* text;
        std::uint64_t max;
        std::string want;  // the value, or the refusal
    };
    // At the 32-bit maximum, one more is an invalid value. "30.0" and "30" are invalid types even
    // though they are integral, and "-0" reads as 0.
    const std::uint64_t u32 = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {
        {"0", u32, "0"},
        {"-0", u32, "0"},
        {"4294967295", u32, "4294967295"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
        {"-1", u32, "invalid value: integer `-1`, expected u32"},
        {"30.0", u32, "invalid type: floating point `30.0`, expected u32"},
        {"\"30\"", u32, "invalid type: string \"30\", expected u32"},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const Case& c : cases) {
        auto n = unsigned_value(Json::parse(c.text), c.max, "u32");
        // Shows either the number or the refusal text, so a single `want` column covers both
        // outcomes.
        EXPECT_EQ(n ? std::to_string(*n) : n.error(), c.want) << c.text;
    }
}

}  // namespace
}  // namespace sorvane_strict_json

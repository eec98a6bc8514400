#include "sorvane_core/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sorvane_core::paths {
namespace {

TEST(Paths, IsUnderTable) {
    struct Case {
        const char* path;
        const char* folder;
        bool under;
    };
    const Case cases[] = {
        {"/a/b", "/a/b", true},  // the folder itself
        {"/a/b/c", "/a/b", true},
        {"/a/bc", "/a/b", false},  // components compare whole
        {"/a", "/a/b", false},
        {"/a//b/", "/a/b", true},  // repeated and trailing separators
        {"/a/./b", "/a/b", true},  // "." is ignored
        {"/a/b/.", "/a/b/", true},
        {"/a/b", "/a//./b///", true},
        {"/a/../b", "/b", false},  // ".." is not resolved
        {"/a/../b", "/a", true},
        {"/a/../b", "/a/..", true},
        {"a/b", "/a", false},  // relative never under absolute
        {"/a/b", "a", false},  // nor the reverse
        {"a/b", "a", true},
        {"./a", "a", false},  // a leading "." stays a component
        {"./a/b", "./a", true},
        {"/a", "", true},  // the empty folder is a prefix of everything
        {"a", "", true},
        {"", "", true},
        {"", "/", false},
        {"/", "/", true},
        {"/anything/at/all", "/", true},
        {"/A/b", "/a", false},  // byte for byte, case-sensitive
        {"/a/b\xff/c", "/a/b\xff", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_under(c.path, c.folder), c.under)
            << "is_under(\"" << c.path << "\", \"" << c.folder << "\")";
    }
}

TEST(Paths, ComponentsTable) {
    struct Case {
        std::string_view path;
        std::vector<std::string_view> parts;
    };
    const Case cases[] = {
        {"", {}},
        {"/", {"/"}},
        {"//a//b/", {"/", "a", "b"}},
        {"/a/./b/.", {"/", "a", "b"}},
        {"./a", {".", "a"}},  // a leading "." stays
        {".", {"."}},
        {"a/../b", {"a", "..", "b"}},
        {".hidden/x", {".hidden", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(components(c.path), c.parts) << c.path;
}

TEST(Paths, CompareTable) {
    struct Case {
        std::string_view a;
        std::string_view b;
        int sign;
    };
    const Case cases[] = {
        {"/a/b", "/a//b/.", 0},
        {"/a", "/a/b", -1},  // a leading run comes first
        {"/a/b", "/a", 1},
        {"/", "a", -1},       // the root before names
        {"./a", "a", -1},     // "." before names
        {"/..", "/-", -1},    // ".." before names, though "-" sorts lower by its bytes
        {"/a-b", "/a/b", 1},  // by components, not by the whole text: "a-b" > "a"
        {"/B", "/a", -1},     // bytes, case-sensitive
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const int r = compare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << "compare(\"" << c.a << "\", \"" << c.b << "\")";
    }
}

}  // namespace
}  // namespace sorvane_core::paths

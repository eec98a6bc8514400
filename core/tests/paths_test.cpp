#include "sorvane_core/paths.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sorvane_core::paths

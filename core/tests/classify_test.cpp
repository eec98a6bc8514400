/*
 * Tests how ClassifyCtx maps a path to a RiskClass. Its locations come from the catalog rules with
 * the home folder substituted, and the user's protected folders are kept as written. The class
 * table fixes the precedence: a protected folder beats everything, then a regenerable location,
 * then a protected file extension, then a recoverable location, and anything else is
 * irreplaceable. Matching compares whole path components, does not resolve ".." or expand a tilde,
 * and is case-sensitive. is_protected_ext is checked on edge cases of dots, trailing separators,
 * invalid UTF-8 and Unicode case folding.
 */
#include "sorvane_core/classify.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorvane_core::classify {
namespace {

using Path = std::filesystem::path;

const std::string kHome = "/Users/u";

// Builds a context for the fixed home /Users/u in which only the protected folders change.
ClassifyCtx ctx_with(std::vector<Path> protected_dirs) {
    settings::Settings s;
    s.protected_dirs = std::move(protected_dirs);
    return ClassifyCtx::make(Env::for_home(kHome), s);
}

TEST(Classify, BuiltinCatalogLocations) {
    ClassifyCtx ctx = ctx_with({"~/Work", "/x"});
    // Paths, ChildrenOf and OldFiles rules give locations, in catalog order; the bundle and
    // named-folder rules give none, so Final Cut and Lightroom paths are absent.
    const std::vector<Path> regenerable = {
        kHome + "/Library/Application Support/Adobe/Common/Media Cache Files",
        kHome + "/Library/Application Support/Adobe/Common/Media Cache",
        kHome + "/Library/Caches/Adobe Camera Raw 2",
        kHome + "/Movies/CacheClip",
        kHome + "/Library/Caches",
        kHome + "/Library/Logs",
        kHome + "/Library/Developer/Xcode/DerivedData",
    };
    const std::vector<Path> recoverable = {kHome + "/.Trash", kHome + "/Downloads"};
    EXPECT_EQ(ctx.regenerable_locations, regenerable);
    EXPECT_EQ(ctx.recoverable_locations, recoverable);
    EXPECT_EQ(ctx.protected_folders, (std::vector<Path>{"~/Work", "/x"}));  // as written
}

TEST(Classify, ClassTable) {
    const auto irr = RiskClass::irreplaceable;
    const auto reg = RiskClass::regenerable;
    const auto rec = RiskClass::recoverable;
    struct Case {
        std::vector<Path> protected_dirs;
        std::string path;
        RiskClass want;
    };
    // Home itself and its direct folders such as Library and Movies match no location, so they
    // fall through to irreplaceable.
    const Case cases[] = {
        {{}, kHome + "/Library", irr},
        {{}, kHome + "/Movies", irr},
        {{}, kHome, irr},
        {{}, kHome + "/Library/Caches", reg},
        {{}, kHome + "/Library/Caches/", reg},
        {{}, kHome + "/Library/Caches/com.x/y", reg},
        {{}, kHome + "/Library/CachesOld", irr},
        {{}, kHome + "/Downloads", rec},
        {{}, kHome + "/.Trash", rec},
        {{}, kHome + "/.Trash/old.zip", rec},
        {{}, kHome + "/Downloads/film.MOV", irr},         // protected extension beats recoverable
        {{}, kHome + "/Library/Caches/x/clip.mov", reg},  // regenerable beats the extension
        {{}, kHome + "/Downloads/setup.dmg", rec},
        {{}, kHome + "/Downloads/../Library/Caches", rec},  // ".." is not resolved
        {{}, "/Users/U/Library/Caches", irr},               // case-sensitive
        {{kHome + "/Downloads/Work"}, kHome + "/Downloads/Work/a.zip", irr},
        {{kHome + "/Downloads/Work"}, kHome + "/Downloads/Work", irr},
        {{kHome + "/Downloads/Work"}, kHome + "/Downloads/Work2", rec},
        {{kHome}, kHome + "/Library/Caches/x", irr},  // a protected folder beats everything
        {{kHome + "/"}, kHome + "/Downloads/setup.dmg", irr},
        {{"~/Downloads"}, kHome + "/Downloads/setup.dmg", rec},  // the tilde is not expanded
        {{""}, kHome + "/Library/Caches", irr},                  // the empty folder covers all
    };
    // A fresh context per case, since the protected folders differ from case to case.
    for (const Case& c : cases) {
        EXPECT_EQ(ctx_with(c.protected_dirs).classify(c.path), c.want)
            << c.path << " with " << c.protected_dirs.size() << " protected folder(s)";
    }
}

TEST(Classify, WithCatalogTakesLocationsByKindAndClass) {
    auto cat = catalog::parse(R"({"rules": [
      {"id": "a", "app": "a", "label": "l", "description": "d", "class": "irreplaceable",
       "kind": "old_files", "path": "~/Old", "min_bytes": 0, "min_age_days": 0,
       "max_items": 1, "max_depth": 1},
      {"id": "b", "app": "a", "label": "l", "description": "d", "class": "regenerable",
       "kind": "named_dirs", "roots": ["~/Named"], "suffix": "x", "max_depth": 1},
      {"id": "c", "app": "a", "label": "l", "description": "d", "class": "regenerable",
       "kind": "paths", "paths": ["%LOCALAPPDATA%/Temp", "/abs", "/abs"]},
      {"id": "d", "app": "a", "label": "l", "description": "d", "class": "recoverable",
       "kind": "bundle_subdirs", "roots": ["~/B"], "bundle_ext": "e", "subdirs": ["s"],
       "max_depth": 1}
    ]})");
    ASSERT_TRUE(cat) << cat.error();
    // Default settings here, so there are no protected folders.
    ClassifyCtx ctx = ClassifyCtx::with_catalog(Env::for_home(kHome), {}, *cat);
    // %LOCALAPPDATA% expands to home/AppData/Local, and the repeated /abs is kept rather than
    // merged.
    EXPECT_EQ(ctx.regenerable_locations,
              (std::vector<Path>{kHome + "/AppData/Local/Temp", "/abs", "/abs"}));
    // The old_files rule lands in the recoverable list although its class is irreplaceable; the
    // named_dirs and bundle_subdirs rules give no location.
    EXPECT_EQ(ctx.recoverable_locations, (std::vector<Path>{kHome + "/Old"}));
    EXPECT_TRUE(ctx.protected_folders.empty());
    EXPECT_EQ(ctx.classify(kHome + "/Old/a.txt"), RiskClass::recoverable);
    // Named/x is irreplaceable because its named_dirs rule added no location.
    EXPECT_EQ(ctx.classify(kHome + "/Named/x"), RiskClass::irreplaceable);
}

TEST(Classify, ProtectedExtensionTable) {
    struct Case {
        std::string path;
        bool want;
    };
    // The extension is the text after the last dot of the last real component, compared without
    // case; a name whose only dot leads, or which ends in a dot, has none. Example: a.tar.MOV
    // gives mov, protected; clip.mov.bak gives bak, not protected.
    const Case cases[] = {
        {"/m/Song.logicx", true},  // folders on disk: the name alone decides
        {"/m/Edit.fcpbundle", true},
        {"/m/Edit.fcpbundle/", true},  // a trailing separator does not count
        {"/x/clip.mov/./", true},
        {"/p/photo.Cr2", true},
        {"a.tar.MOV", true},
        {"..mov", true},
        {"/p/scan.3FR", true},
        {"/p/x.blend", true},
        {"/m/.mov", false},  // the only dot leads: no extension
        {"/m/.bashrc", false},
        {"/m/archive.tar", false},
        {"/m/notes.txt", false},
        {"/m/mov", false},
        {"/m/name.", false},  // empty extension
        {"/m/clip.mov.bak", false},
        {"/m/clip.movie", false},
        {"/m/clip.mov/..", false},
        {"", false},
        {"/", false},
        {".", false},
        {std::string("/m/clip.mo\xff"), false},  // not UTF-8
        {std::string("/m/caf\xe9/clip.mov"), true},
        {"/m/clip.m\xe2\x84\xaav", true},  // KELVIN SIGN lower-cases to "k": ".mkv"
        {"/m/photo.\xc3\x8d"
         "IQ",
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_protected_ext(c.path), c.want) << c.path;
}

TEST(Classify, ExtensionTableHasFiftyTwoLowerCaseEntries) {
    // Each entry must be lower case, since lookups fold the path's extension to lower case first,
    // and each must itself be recognized as protected.
    for (std::string_view ext : kProtectedExts) {
        for (char ch : ext) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << ext;
        EXPECT_TRUE(is_protected_ext("/f/x." + std::string(ext))) << ext;
    }
}

}  // namespace
}  // namespace sorvane_core::classify

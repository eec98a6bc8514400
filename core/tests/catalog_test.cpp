/*
 * Tests the built-in macOS cleanup catalog: that the embedded text equals the JSON file in the
 * source tree, and that the parsed rules come out in order with their ids, labels, classes,
 * process names and kinds. It also tests parse on broken documents, whose error is a fixed
 * Portuguese prefix followed by a message naming the problem and the line and column where parsing
 * stopped. Further cases cover defaults for optional keys, skipped unknown keys, the top of the
 * u64 range for min_bytes, and deeply nested input failing with an error. builtin() is compared by
 * address to show it hands out one shared catalog.
 */
#include "sorvane_core/catalog.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace sorvane_core::catalog {
namespace {

// Reads catalog/macos.json from the source tree, whose root is compiled in as
// SORVANE_CORE_SOURCE_DIR, as raw bytes so the comparison also covers line endings.
std::string read_source_catalog() {
    const auto file = std::filesystem::path(SORVANE_CORE_SOURCE_DIR) / "catalog" / "macos.json";
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Catalog, EmbeddedTextIsTheSourceDocument) {
    std::string_view text = embedded_text();
    // The byte count pins the document; any edit to the JSON must update it here too.
    EXPECT_EQ(text.size(), 4090u);
    ASSERT_FALSE(text.empty());
    // The source file ends with a newline, and the embedded copy must keep it.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text, read_source_catalog());
}

TEST(Catalog, BuiltinHasTheTenRulesInOrder) {
    const Catalog& cat = builtin();
    ASSERT_EQ(cat.rules.size(), 10u);

    // Expected fields of one rule; descriptions are checked separately, for two rules only.
    struct Want {
        const char* id;
        const char* app;
        const char* label;
        RiskClass cls;
        std::vector<std::string> processes;
        Kind kind;
    };
    const auto reg = RiskClass::regenerable;
    const auto rec = RiskClass::recoverable;
    // Compared by index, so a reordered catalog fails even when every rule is present; the two
    // recoverable rules come last and all others are regenerable.
    const Want want[] = {
        {"adobe-media-cache",
         "Adobe Premiere Pro e After Effects",
         "Cache de mídia do Adobe",
         reg,
         {"Adobe Premiere Pro", "After Effects", "Adobe Media Encoder"},
         Paths{{"~/Library/Application Support/Adobe/Common/Media Cache Files",
                "~/Library/Application Support/Adobe/Common/Media Cache"}}},
        {"adobe-camera-raw-cache",
         "Lightroom, Photoshop e Camera Raw",
         "Cache do Camera Raw",
         reg,
         {"Adobe Lightroom Classic", "Adobe Photoshop", "Adobe Bridge"},
         Paths{{"~/Library/Caches/Adobe Camera Raw 2"}}},
        {"resolve-cache",
         "DaVinci Resolve",
         "Cache do DaVinci Resolve",
         reg,
         {"DaVinci Resolve"},
         Paths{{"~/Movies/CacheClip"}}},
        {"fcp-render-files",
         "Final Cut Pro",
         "Renders e mídia otimizada do Final Cut",
         reg,
         {"Final Cut Pro"},
         BundleSubdirs{{"~/Movies"}, "fcpbundle", {"Render Files", "Transcoded Media"}, 4}},
        {"lightroom-previews",
         "Lightroom Classic",
         "Prévias do Lightroom",
         reg,
         {"Adobe Lightroom Classic"},
         NamedDirs{{"~/Pictures", "~/Documents", "~/Desktop"},
                   "Previews.lrdata",
                   {"Smart Previews.lrdata"},
                   5}},
        {"app-caches",
         "Aplicativos",
         "Cache de aplicativo",
         reg,
         {},
         ChildrenOf{"~/Library/Caches", 52428800, {"com.apple.", "CloudKit", "Adobe Camera Raw"}}},
        {"user-logs", "Sistema", "Logs de aplicativos", reg, {}, Paths{{"~/Library/Logs"}}},
        {"xcode-derived-data",
         "Xcode",
         "DerivedData do Xcode",
         reg,
         {"Xcode"},
         Paths{{"~/Library/Developer/Xcode/DerivedData"}}},
        {"trash", "Sistema", "Item na Lixeira", rec, {}, ChildrenOf{"~/.Trash", 0, {}}},
        {"old-downloads",
         "Downloads",
         "Download antigo e grande",
         rec,
         {},
         OldFiles{"~/Downloads", 104857600, 90, 50, 2}},
    };
    for (std::size_t k = 0; k < cat.rules.size(); ++k) {
        const Rule& r = cat.rules[k];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.id, want[k].id);
        EXPECT_EQ(r.app, want[k].app);
        EXPECT_EQ(r.label, want[k].label);
        EXPECT_EQ(r.cls, want[k].cls);
        EXPECT_EQ(r.processes, want[k].processes);
        // kind_name gives a readable tag in the failure message when the variant values differ.
        EXPECT_EQ(r.kind, want[k].kind) << kind_name(r.kind);
    }
    EXPECT_EQ(cat.rules[2].description,
              "Cache de render e de mídia otimizada (CacheClip). O Resolve gera de novo quando "
              "precisa.");
    EXPECT_EQ(cat.rules[8].description,
              "Já está na Lixeira. Vai para a quarentena do Sorvane antes de sumir de vez.");
    EXPECT_EQ(&builtin(), &cat);  // read once per process
}

// A one-line document with one rule whose kind part is `tail`.
std::string one_rule(const std::string& tail) {
    // Fills every common field so each case varies only in the kind part; the column numbers in
    // the expected errors count from this fixed prefix.
    return R"({"rules":[{"id":"r","app":"a","label":"l","description":"d","class":"regenerable",)" +
           tail + "}]}";
}

TEST(Catalog, BrokenDocumentsFailWithTheFatalText) {
    struct Case {
        const char* what;
        std::string doc;
        std::string error;  // after "catalog/macos.json inválido: "
    };
    // Variant names are case-sensitive (Paths and Recoverable are unknown), a repeated key in a
    // rule or at the top level is refused rather than letting the last one win, and an integer too
    // large for u64 is read as floating point, so the overflow case reports a float.
    const Case cases[] = {
        {"missing kind", one_rule(R"("paths":["~/x"])"),
         "missing field `kind` at line 1 column 98"},
        {"kind with a capital letter", one_rule(R"("kind":"Paths","paths":["~/x"])"),
         "unknown variant `Paths`, expected one of `paths`, `children_of`, `bundle_subdirs`, "
         "`named_dirs`, `old_files` at line 1 column 96"},
        {"missing max_depth", one_rule(R"("kind":"named_dirs","roots":["~"],"suffix":".x")"),
         "missing field `max_depth` at line 1 column 130"},
        {"fractional min_bytes", one_rule(R"("kind":"children_of","path":"~","min_bytes":50.0)"),
         "invalid type: floating point `50.0`, expected u64 at line 1 column 130"},
        {"negative min_bytes", one_rule(R"("kind":"children_of","path":"~","min_bytes":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 128"},
        {"repeated rule key", "{\n  \"rules\": [\n    {\"id\": \"r\", \"id\": \"s\"}\n  ]\n}\n",
         "duplicate field `id` at line 3 column 20"},
        {"repeated catalog key", "{\"rules\": [], \"rules\": []}",
         "duplicate field `rules` at line 1 column 21"},
        {"missing rules", "{}", "missing field `rules` at line 1 column 2"},
        {"not an object", "[]",
         "invalid type: sequence, expected struct Catalog at line 1 column 2"},
        {"class not a name",
         R"({"rules":[{"id":"r","app":"a","label":"l","description":"d","class":1,)"
         R"("kind":"paths","paths":[]}]})",
         "invalid type: integer `1`, expected enum RiskClass at line 1 column 69"},
        {"class unknown",
         R"({"rules":[{"id":"r","app":"a","label":"l","description":"d","class":"Recoverable",)"
         R"("kind":"paths","paths":[]}]})",
         "unknown variant `Recoverable`, expected one of `regenerable`, `recoverable`, "
         "`irreplaceable` at line 1 column 81"},
        {"string max_depth",
         one_rule(R"("kind":"old_files","path":"~","min_bytes":1,"min_age_days":1,)"
                  R"("max_items":1,"max_depth":"2")"),
         "invalid type: string \"2\", expected usize at line 1 column 172"},
        {"u64 overflow",
         one_rule(R"("kind":"children_of","path":"~","min_bytes":18446744073709551616)"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column "
         "146"},
        {"processes holding a number", one_rule(R"("processes":["a",2],"kind":"paths","paths":[])"),
         "invalid type: integer `2`, expected a string at line 1 column 100"},
        {"trailing characters", "{\"rules\": []} x", "trailing characters at line 1 column 15"},
        {"cut short", "{\"rules\": [", "EOF while parsing a list at line 1 column 11"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
    };
    // parse holds either the catalog or the full error text, compared here with the prefix
    // restored.
    for (const Case& c : cases) {
        auto got = parse(c.doc);
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error(), "catalog/macos.json inválido: " + c.error) << c.what;
    }
}

TEST(Catalog, OptionalKeysTakeTheirDefaultsAndExtraKeysAreIgnored) {
    // A leading space, an unknown top-level key with nested content and an unknown rule key all
    // parse; processes and the NamedDirs exclusion list fall back to empty.
    auto cat = parse(R"( {"comment": {"any": [1, 2]}, "rules": [
  {"id": "r", "app": "a", "label": "l", "description": "d", "class": "recoverable",
   "kind": "named_dirs", "roots": ["~"], "suffix": "x", "max_depth": 0, "note": [true]}
]}
)");
    ASSERT_TRUE(cat) << cat.error();
    ASSERT_EQ(cat->rules.size(), 1u);
    EXPECT_EQ(cat->rules[0].cls, RiskClass::recoverable);
    EXPECT_TRUE(cat->rules[0].processes.empty());
    EXPECT_EQ(cat->rules[0].kind, Kind(NamedDirs{{"~"}, "x", {}, 0}));

    // The exclusion list of a children_of rule is optional as well and defaults to empty.
    auto children = parse(one_rule(R"("kind":"children_of","path":"~","min_bytes":0)"));
    ASSERT_TRUE(children) << children.error();
    EXPECT_EQ(children->rules[0].kind, Kind(ChildrenOf{"~", 0, {}}));

    // The largest u64 value is kept exactly; one more fails in the broken-document table.
    auto big =
        parse(one_rule(R"("kind":"children_of","path":"~","min_bytes":18446744073709551615)"));
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(std::get<ChildrenOf>(big->rules[0].kind).min_bytes, 18446744073709551615u);
}

TEST(Catalog, DeepNestingIsRefusedNotCrashed) {
    // An unknown key's value is still parsed, so 100000 open brackets reach the depth limit; only
    // the phrase in the error is checked.
    std::string doc = "{\"rules\": [], \"x\": " + std::string(100000, '[');
    auto got = parse(doc);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("recursion limit exceeded"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace sorvane_core::catalog

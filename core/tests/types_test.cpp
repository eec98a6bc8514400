/*
 * Pins the JSON that the core's to_json writes for findings, scan reports and map nodes to exact
 * golden strings, so key names, key order and number formats cannot drift unnoticed. It also
 * checks that a path whose bytes are not UTF-8 is shown with U+FFFD in replies while the record
 * keeps its bytes and path_to_json refuses it, and that risk_class_from_json reports each kind of
 * wrong input with a fixed message.
 */
#include "sorvane_core/types.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "sorvane_core/paths.hpp"

namespace sorvane_core {
namespace {

// Unwraps a to_json result: a failure is reported with its error and yields an empty string, so
// the golden comparison that follows fails as well.
std::string dump(const std::expected<Json, std::string>& j) {
    EXPECT_TRUE(j.has_value()) << j.error();
    return j ? j->dump() : std::string();
}

// A finding that strains the writer: quotes, a backslash, a tab and non-ASCII text that must be
// escaped or kept, and the largest 64-bit size, which must come out as all twenty digits rather
// than a rounded floating-point number.
FoundItem sample_item() {
    FoundItem it;
    it.id = "0123456789ab";
    it.rule_id = "app-caches";
    it.app = "Aplicativos";
    it.label = "Cache de aplicativo: com.x \"y\"";
    it.description = "Prévia\\n\t<tab>";
    it.cls = RiskClass::recoverable;
    it.path = "/Users/u/Library/Caches/Música";
    it.size_bytes = std::numeric_limits<std::uint64_t>::max();
    it.age_days = 12;
    it.requires_closed = {"Adobe Premiere Pro", "After Effects"};
    return it;
}

TEST(Types, FoundItemGolden) {
    EXPECT_EQ(dump(to_json(sample_item())),
              R"({"id":"0123456789ab","rule_id":"app-caches","app":"Aplicativos",)"
              R"("label":"Cache de aplicativo: com.x \"y\"","description":"Prévia\\n\t<tab>",)"
              R"("class":"recoverable","path":"/Users/u/Library/Caches/Música",)"
              R"("size_bytes":18446744073709551615,"age_days":12,)"
              R"("requires_closed":["Adobe Premiere Pro","After Effects"]})");
}

// Fields left at their defaults still appear: no age is written as null and no required processes
// as an empty array, never as a missing key.
TEST(Types, FoundItemWithoutAgeOrProcessesKeepsEveryKey) {
    FoundItem it;
    it.id = "aaaaaaaaaaaa";
    it.rule_id = "stale-project";
    it.app = "Projetos";
    it.cls = RiskClass::irreplaceable;
    it.path = "/p";
    it.size_bytes = 0;
    EXPECT_EQ(dump(to_json(it)),
              R"({"id":"aaaaaaaaaaaa","rule_id":"stale-project","app":"Projetos","label":"",)"
              R"("description":"","class":"irreplaceable","path":"/p","size_bytes":0,)"
              R"("age_days":null,"requires_closed":[]})");
}

TEST(Types, ControlCharactersAreEscaped) {
    FoundItem it;
    // The literal is split so the hex escape does not swallow the next letter, and the length 4 is
    // given because the bytes include control characters.
    it.label = std::string(
        "a\x01"
        "b\x1f",
        4);
    it.path = "/x";
    EXPECT_EQ(to_json(it)["label"].dump(), R"("a\u0001b\u001f")");
}

// A default report writes zeros and empty arrays for every key, in the same order as the filled
// report below.
TEST(Types, EmptyScanReportGolden) {
    EXPECT_EQ(dump(to_json(ScanReport{})),
              R"({"items":[],"totals":{"regenerable_bytes":0,"recoverable_bytes":0,)"
              R"("protected_bytes":0},"warnings":[],"issues":[],"scanned_at":0,"took_ms":0})");
}

TEST(Types, ScanReportGolden) {
    ScanReport r;
    FoundItem it;
    it.id = "bbbbbbbbbbbb";
    it.rule_id = "trash";
    it.app = "Sistema";
    it.label = "Item na Lixeira: a";
    it.description = "d";
    it.cls = RiskClass::recoverable;
    it.path = "/h/.Trash/a";
    it.size_bytes = 4096;
    r.items.push_back(it);
    // Totals are given in the order regenerable, recoverable, protected, as the golden string
    // shows; the largest value checks that no total is narrowed.
    r.totals = {1, 4096, std::numeric_limits<std::uint64_t>::max()};
    r.warnings = {"Sem acesso a /h/x (Permission denied (os error 13))."};
    r.issues.push_back(Issue{"low-disk-space", "Pouco espaço", "Libere", Severity::warning, false});
    r.issues.push_back(Issue{"crashes-0123456789ab", "t", "d", Severity::info, true});
    r.scanned_at = -5;
    r.took_ms = 1234;
    EXPECT_EQ(dump(to_json(r)),
              R"({"items":[{"id":"bbbbbbbbbbbb","rule_id":"trash","app":"Sistema",)"
              R"("label":"Item na Lixeira: a","description":"d","class":"recoverable",)"
              R"("path":"/h/.Trash/a","size_bytes":4096,"age_days":null,"requires_closed":[]}],)"
              R"("totals":{"regenerable_bytes":1,"recoverable_bytes":4096,)"
              R"("protected_bytes":18446744073709551615},)"
              R"("warnings":["Sem acesso a /h/x (Permission denied (os error 13))."],)"
              R"("issues":[{"id":"low-disk-space","title":"Pouco espaço","detail":"Libere",)"
              R"("severity":"warning","fixable":false},{"id":"crashes-0123456789ab",)"
              R"("title":"t","detail":"d","severity":"info","fixable":true}],)"
              R"("scanned_at":-5,"took_ms":1234})");
}

TEST(Types, MapNodeGolden) {
    // The aggregate's fields are name, path, size, whether it is a folder, and class, matching the
    // key order written.
    MapNode n{"Filmes", "/Users/u/Movies/Filmes", 512, true, RiskClass::regenerable};
    EXPECT_EQ(dump(to_json(n)),
              R"({"name":"Filmes","path":"/Users/u/Movies/Filmes","size_bytes":512,)"
              R"("is_dir":true,"class":"regenerable"})");
}

// One file name that is not UTF-8 must not sink a whole reply: replies show it with U+FFFD,
// while the record keeps its bytes. Stored files cannot hold it: their path writer refuses.
TEST(Types, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
    const std::filesystem::path bad = std::string("/h/caf\xe9/x\xff\xfey");
    // Each byte that cannot start or continue a valid sequence gets its own replacement, so the
    // two bytes after x give two.
    const std::string shown = "/h/caf\xef\xbf\xbd/x\xef\xbf\xbd\xef\xbf\xbdy";
    FoundItem it = sample_item();
    it.path = bad;
    EXPECT_EQ(to_json(it)["path"], shown);
    // to_json changes only the shown text; the finding's own path still holds the original bytes.
    EXPECT_EQ(it.path, bad);

    ScanReport r;
    r.items = {sample_item(), it};
    const std::string dumped = to_json(r).dump();
    // Within a whole report the bad path must not make the dump fail; the replaced path appears as
    // written.
    EXPECT_NE(dumped.find("\"path\":\"" + shown + "\""), std::string::npos) << dumped;

    EXPECT_EQ(dump(to_json(MapNode{"caf\xe9", bad, 0, false, RiskClass::irreplaceable})),
              "{\"name\":\"caf\xef\xbf\xbd\",\"path\":\"" + shown +
                  R"(","size_bytes":0,"is_dir":false,"class":"irreplaceable"})");

    EXPECT_FALSE(paths::is_utf8(bad));
    EXPECT_TRUE(paths::is_utf8(std::filesystem::path("/h/café")));
    // Writing a path for storage refuses it with kInvalidUtf8Path instead of replacing bytes, so
    // stored records never hold a lossy path.
    auto stored = path_to_json(bad);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), kInvalidUtf8Path);
}

TEST(Types, RiskClassReader) {
    struct Case {
        const char* json;
        std::expected<RiskClass, std::string> want;
    };
    // Unknown strings share one message shape, the string between backticks followed by the
    // accepted spellings; matching is case-sensitive, so Regenerable fails.
    const std::string unknown_tail =
        "`, expected one of `regenerable`, `recoverable`, `irreplaceable`";
    const Case cases[] = {
        {R"("regenerable")", RiskClass::regenerable},
        {R"("recoverable")", RiskClass::recoverable},
        {R"("irreplaceable")", RiskClass::irreplaceable},
        {R"("Regenerable")", std::unexpected("unknown variant `Regenerable" + unknown_tail)},
        {R"("")", std::unexpected("unknown variant `" + unknown_tail)},
        {"5", std::unexpected("invalid type: integer `5`, expected enum RiskClass")},
        {"-2", std::unexpected("invalid type: integer `-2`, expected enum RiskClass")},
        {"1.5", std::unexpected("invalid type: floating point `1.5`, expected enum RiskClass")},
        {"30.0", std::unexpected("invalid type: floating point `30.0`, expected enum RiskClass")},
        {"true", std::unexpected("invalid type: boolean `true`, expected enum RiskClass")},
        {"null", std::unexpected("invalid type: null, expected enum RiskClass")},
        {"[]", std::unexpected("invalid type: sequence, expected enum RiskClass")},
        {R"({"a":1})", std::unexpected("invalid type: map, expected enum RiskClass")},
    };
    // Each case is parsed from its JSON text, so integers, floats with a fraction and other kinds
    // each reach their own message.
    for (const Case& c : cases) {
        EXPECT_EQ(risk_class_from_json(nlohmann::json::parse(c.json)), c.want) << c.json;
    }
}

}  // namespace
}  // namespace sorvane_core

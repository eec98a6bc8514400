// What a release manifest says: versions and their order, the publication date and its text,
// and the platform entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest.hpp"
#include "release_date.hpp"
#include "version.hpp"

namespace sorvane_host::update {
namespace {

using ::testing::HasSubstr;

TEST(Version, CanonicalTextAndRefusals) {
    struct Case {
        const char* in;
        const char* text;  // nullptr: refused
    };
    // Accepted inputs come back as the same text; 18446744073709551615 is the largest 64-bit
    // unsigned value, so one more is refused, and a leading zero, a trailing space, an empty
    // identifier and a "v" prefix are all refused.
    const Case cases[] = {
        {"1.2.3", "1.2.3"},
        {"0.1.1-rc.1+build.005", "0.1.1-rc.1+build.005"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
        {"18446744073709551616.0.0", nullptr},
        {"1.2", nullptr},
        {"01.2.3", nullptr},
        {"1.2.3-01", nullptr},     // numeric pre-release identifiers have no leading zeros
        {"1.2.3+01", "1.2.3+01"},  // build metadata may
        {"1.2.3-", nullptr},
        {"1.2.3-a..b", nullptr},
        {"1.2.3+", nullptr},
        {"1.2.3 ", nullptr},
        {"v1.2.3", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto v = parse_version(c.in);
        if (c.text == nullptr) {
            EXPECT_FALSE(v.has_value());
        } else {
            ASSERT_TRUE(v.has_value()) << v.error();
            // For accepted cases the canonical text must equal the input exactly.
            EXPECT_EQ(v->text(), c.text);
        }
    }
}

TEST(Version, PublishedVersionsLoseTheirLeadingVs) {
    EXPECT_EQ(parse_published_version("v0.2.0")->text(), "0.2.0");
    // Any number of lower-case leading v's is stripped; "vv" leaves nothing to parse, and an
    // upper-case V is not stripped.
    EXPECT_EQ(parse_published_version("vvv0.2.0-beta")->text(), "0.2.0-beta");
    EXPECT_FALSE(parse_published_version("vv").has_value());
    EXPECT_FALSE(parse_published_version("V0.2.0").has_value());
}

// Versions equal under semantic versioning, such as 0.1.1 and 0.1.1+0, are ordered by build
// metadata, with no metadata lowest: "+0" < "+00", numeric "+2" < "+10", "+10" < "+10.a", and
// numbers before letters; in pre-releases "beta.2" < "beta.11" because numeric identifiers compare
// as numbers.
TEST(Version, OrderIsSemanticVersioningThenBuildMetadata) {
    // Each version is lower than the next one.
    const char* ascending[] = {
        "0.1.1-alpha", "0.1.1-alpha.1", "0.1.1-alpha.beta",
        "0.1.1-beta",  "0.1.1-beta.2",  "0.1.1-beta.11",
        "0.1.1-rc.1",  "0.1.1",         "0.1.1+0",
        "0.1.1+00",    "0.1.1+1",       "0.1.1+2",
        "0.1.1+10",    "0.1.1+10.a",    "0.1.1+a",
        "0.1.2-0",     "0.1.2",         "0.1.10",
        "0.2.0",       "1.0.0",
    };
    // Only neighbouring pairs are checked, each in both directions and against itself.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        const auto a = *parse_version(ascending[i]);
        const auto b = *parse_version(ascending[i + 1]);
        EXPECT_LT(compare(a, b), 0);
        EXPECT_GT(compare(b, a), 0);
        EXPECT_EQ(compare(a, a), 0);
    }
}

TEST(ReleaseDate, RewrittenWithItsOwnOffset) {
    struct Case {
        const char* in;
        const char* text;
    };
    // Lower-case t and z are accepted, trailing zeros of the fraction are dropped (.250 gives
    // .25), the hour loses its leading zero, a tenth fraction digit is cut off, 23:59:60 becomes
    // 23:59:59.999999999, years above 9999 need a leading plus, extra leading zeros vanish and
    // negative years stay.
    const Case cases[] = {
        {"2025-03-01T12:00:00Z", "2025-03-01 12:00:00.0 +00:00:00"},
        {"2025-03-01t09:05:07.250z", "2025-03-01 9:05:07.25 +00:00:00"},
        {"2024-02-29T23:59:59.123456789-03:30", "2024-02-29 23:59:59.123456789 -03:30:00"},
        {"2024-02-29T00:00:00.1234567891+05:45", "2024-02-29 0:00:00.123456789 +05:45:00"},
        {"1999-12-31T23:59:60Z", "1999-12-31 23:59:59.999999999 +00:00:00"},
        {"0001-01-01T00:00:00+00:00", "0001-01-01 0:00:00.0 +00:00:00"},
        {"+10000-01-01T00:00:00Z", "+10000-01-01 0:00:00.0 +00:00:00"},
        {"+002025-03-01T12:00:00Z", "2025-03-01 12:00:00.0 +00:00:00"},
        {"-0044-03-15T12:00:00Z", "-0044-03-15 12:00:00.0 +00:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto d = parse_rfc3339(c.in);
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_EQ(date_text(*d), c.text);
    }
}

TEST(ReleaseDate, RefusesWhatIsNotAnRfc3339DateTime) {
    // Refused: a date alone, a space instead of T, 29 February of a non-leap year, month 13, hour
    // 24, no offset, a dot without digits, an offset without colon, second 60 outside 23:59, a
    // five-digit year without plus, a word, and trailing text.
    for (const char* bad :
         {"2025-03-01", "2025-03-01 12:00:00Z", "2025-02-29T12:00:00Z", "2025-13-01T12:00:00Z",
          "2025-03-01T24:00:00Z", "2025-03-01T12:00:00", "2025-03-01T12:00:00.Z",
          "2025-03-01T12:00:00+0100", "2025-03-01T12:00:60Z", "10000-01-01T00:00:00Z", "ontem",
          "2025-03-01T12:00:00Zjunk"}) {
        SCOPED_TRACE(bad);
        auto d = parse_rfc3339(bad);
        ASSERT_FALSE(d.has_value());
        // Every refusal must carry a message.
        EXPECT_FALSE(d.error().empty());
    }
}

TEST(Manifest, ReadsVersionNotesAndDate) {
    // The leading v is stripped, the unknown key "x" is ignored, and notes and pub_date are read
    // when present.
    auto m = read_manifest(
        R"({"version":"v0.2.0","notes":"Correções","pub_date":"2025-03-01T12:00:00Z","x":1})");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->version.text(), "0.2.0");
    EXPECT_EQ(m->notes, "Correções");
    EXPECT_EQ(date_text(*m->pub_date), "2025-03-01 12:00:00.0 +00:00:00");

    // Only version is required; the other two fields stay empty when absent.
    auto bare = read_manifest(R"({"version":"0.2.0"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->notes.has_value());
    EXPECT_FALSE(bare->pub_date.has_value());
}

TEST(Manifest, RefusalsNameTheField) {
    struct Case {
        std::string body;
        const char* says;
    };
    const Case cases[] = {
        {"not json", "not JSON"},
        {"[1]", "not a JSON object"},
        {R"({"notes":"x"})", "`version`"},
        {R"({"version":2})", "`version`"},
        {R"({"version":"2.0"})", "invalid value for `version`"},
        {R"({"version":"2.0.0","notes":3})", "`notes`"},
        {R"({"version":"2.0.0","pub_date":"ontem"})", "invalid value for `pub_date`: "},
        {std::string(100, '[') + std::string(100, ']'), "nests deeper"},
    };
    // Each error must name what was wrong: not JSON, not an object, or the field at fault; 100
    // nested arrays must be refused as too deep.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = read_manifest(c.body);
        ASSERT_FALSE(m.has_value());
        EXPECT_THAT(m.error(), HasSubstr(c.says));
    }
}

TEST(Manifest, PlatformEntryTakesTheFirstKeyPresent) {
    const std::vector<std::string> keys = {"darwin-x86_64-app", "darwin-x86_64"};
    auto entry = [&](const std::string& body) {
        return platform_entry(*read_manifest(body), keys);
    };

    auto both = entry(R"({"version":"1.0.0","platforms":{
        "darwin-x86_64":{"url":"https://b","signature":"sb"},
        "darwin-x86_64-app":{"url":"https://a","signature":"sa"}}})");
    ASSERT_TRUE(both.has_value());
    // The order of the key list decides, not the order in the JSON: darwin-x86_64-app wins
    // although it comes second in the body.
    EXPECT_EQ(both->url, "https://a");
    EXPECT_EQ(both->signature, "sa");

    auto second = entry(
        R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":"https://b","signature":"sb"}}})");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->url, "https://b");

    // With no listed key present the error quotes the whole list.
    auto neither = entry(
        R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://c","signature":"sc"}}})");
    ASSERT_FALSE(neither.has_value());
    EXPECT_EQ(
        neither.error().text,
        "None of the fallback platforms [\"darwin-x86_64-app\", \"darwin-x86_64\"] were found "
        "in the response `platforms` object");

    // Without a platforms object the url and signature are read from the top level.
    auto top = entry(R"({"version":"1.0.0","url":"https://t","signature":"st"})");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->url, "https://t");

    auto no_url = entry(R"({"version":"1.0.0","signature":"st"})");
    ASSERT_FALSE(no_url.has_value());
    EXPECT_EQ(no_url.error().text, "the `url` field was not set on the updater response");
    auto no_sig = entry(R"({"version":"1.0.0","url":"https://t"})");
    ASSERT_FALSE(no_sig.has_value());
    EXPECT_EQ(no_sig.error().text, "the `signature` field was not set on the updater response");
    // An entry that cannot be verified reads as a failed security check; the others do not.
    EXPECT_EQ(no_sig.error().kind, ErrorKind::signature);
    EXPECT_EQ(no_url.error().kind, ErrorKind::other);
    EXPECT_EQ(neither.error().kind, ErrorKind::other);
}

}  // namespace
}  // namespace sorvane_host::update

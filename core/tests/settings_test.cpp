#include "sorvane_core/settings.hpp"

#include <sys/stat.h>

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace sorvane_core::settings {
namespace {

namespace fs = std::filesystem;
using sorvane_test::read_text;
using sorvane_test::TempDir;
using sorvane_test::write_text;

TEST(Settings, SavedFileGolden) {
    struct Case {
        std::vector<fs::path> dirs;
        std::uint32_t days;
        const char* file;
    };
    const Case cases[] = {
        {{}, 30, "{\n  \"protected_dirs\": [],\n  \"quarantine_days\": 30\n}"},
        {{"/Users/u/Música/Projetos"},
         7,
         "{\n  \"protected_dirs\": [\n    \"/Users/u/Música/Projetos\"\n  ],\n"
         "  \"quarantine_days\": 7\n}"},
        {{"/a \"b\"\\c", "relative/x"},
         4294967295u,
         "{\n  \"protected_dirs\": [\n    \"/a \\\"b\\\"\\\\c\",\n    \"relative/x\"\n  ],\n"
         "  \"quarantine_days\": 4294967295\n}"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path data = tmp / "Library/Application Support/Sorvane";  // does not exist yet
        Settings s{c.dirs, c.days};
        auto saved = s.save(data);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read_text(data / "settings.json"), c.file);
        EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
        EXPECT_EQ(Settings::load(data), s);  // and it reads back
    }
}

TEST(Settings, CompactJsonForReplies) {
    auto j = to_json(Settings{{"/a/b", "/c"}, 90});
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump(), R"({"protected_dirs":["/a/b","/c"],"quarantine_days":90})");
    EXPECT_EQ(to_json(Settings{})->dump(), R"({"protected_dirs":[],"quarantine_days":30})");
    auto bad = to_json(Settings{{std::string("/caf\xe9")}, 30});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kInvalidUtf8Path);
}

TEST(Settings, ReadingTable) {
    const Settings defaults;
    struct Case {
        const char* what;
        std::string file;
        Settings want;
    };
    const Case cases[] = {
        {"both keys",
         R"({"protected_dirs":["/a","~/b"],"quarantine_days":90})",
         {{"/a", "~/b"}, 90}},
        {"surrounding whitespace", " \t\r\n{\"quarantine_days\": 7}\n\n", {{}, 7}},
        {"only days", R"({"quarantine_days":7})", {{}, 7}},
        {"only folders", R"({"protected_dirs":["/w"]})", {{"/w"}, 30}},
        {"days not restricted here", R"({"quarantine_days":5})", {{}, 5}},
        {"zero days", R"({"quarantine_days":0})", {{}, 0}},
        {"largest days", R"({"quarantine_days":4294967295})", {{}, 4294967295u}},
        {"extra keys skipped",
         R"({"theme":{"dark":[1,{"x":null}]},"quarantine_days":90,"z":1})",
         {{}, 90}},
        {"repeated extra key", R"({"theme":1,"theme":2})", defaults},
        {"empty object", "{}", defaults},
        {"empty file", "", defaults},
        {"only a brace", "{", defaults},
        {"trailing comma", R"({"quarantine_days":7,})", defaults},
        {"comment", "{\"quarantine_days\":7 /* sete */}", defaults},
        {"trailing text", R"({"quarantine_days":7} x)", defaults},
        {"two objects", R"({"quarantine_days":7}{})", defaults},
        {"not an object", R"([{"quarantine_days":7}])", defaults},
        {"a string", R"("x")", defaults},
        {"null", "null", defaults},
        {"one valid, one invalid", R"({"quarantine_days":7,"protected_dirs":"/a"})", defaults},
        {"folders null", R"({"protected_dirs":null})", defaults},
        {"folders holding a number", R"({"protected_dirs":["/a",1]})", defaults},
        {"days as fraction", R"({"quarantine_days":30.0})", defaults},
        {"days negative", R"({"protected_dirs":["/a"],"quarantine_days":-1})", defaults},
        {"days too large", R"({"quarantine_days":4294967296})", defaults},
        {"days as string", R"({"quarantine_days":"30"})", defaults},
        {"days null", R"({"quarantine_days":null})", defaults},
        {"repeated key", R"({"quarantine_days":7,"quarantine_days":7})", defaults},
        {"repeated folders", R"({"protected_dirs":[],"protected_dirs":["/a"]})", defaults},
        {"not UTF-8", std::string("{\"protected_dirs\":[\"/caf\xe9\"]}"), defaults},
        {"not UTF-8 outside strings", std::string("{\"quarantine_days\":7}\xff"), defaults},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        write_text(tmp / "settings.json", c.file);
        EXPECT_EQ(Settings::load(tmp.path()), c.want) << c.what;
        EXPECT_EQ(read_text(tmp / "settings.json"), c.file)
            << c.what << ": the file stays untouched";
    }
}

TEST(Settings, UnreadableFileGivesTheDefaults) {
    TempDir tmp;
    EXPECT_EQ(Settings::load(tmp / "missing"), Settings{});
    EXPECT_EQ(Settings::load(tmp.path()), Settings{});  // no settings.json
    fs::create_directory(tmp / "settings.json");        // a folder in its place
    EXPECT_EQ(Settings::load(tmp.path()), Settings{});
}

TEST(Settings, SaveReplacesTheFileAndDropsExtraKeys) {
    TempDir tmp;
    write_text(tmp / "settings.json", R"({"theme":"dark","quarantine_days":90})");
    write_text(tmp / "settings.json.tmp", "leftover from an interrupted save");
    Settings s = Settings::load(tmp.path());
    ASSERT_EQ(s.quarantine_days, 90u);
    ASSERT_TRUE(s.save(tmp.path()));
    EXPECT_EQ(read_text(tmp / "settings.json"),
              "{\n  \"protected_dirs\": [],\n  \"quarantine_days\": 90\n}");
    EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
}

TEST(Settings, FolderThatIsNotUtf8IsNotWritten) {
    TempDir tmp;
    const std::string old = R"({"quarantine_days":7})";
    write_text(tmp / "settings.json", old);
    auto saved = Settings{{"/ok", std::string("/caf\xe9")}, 30}.save(tmp.path());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(tmp / "settings.json"), old);
    EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
}

TEST(Settings, SystemErrorsAreReportedWithTheirNumber) {
    TempDir tmp;
    write_text(tmp / "file", "x");
    // The data folder cannot be created below a regular file.
    auto saved = Settings{}.save(tmp / "file" / "sub");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");

    // The rename cannot replace a non-empty folder standing where the file goes; the temporary
    // file stays and the folder is untouched.
    sorvane_test::make_dir(tmp / "d" / "settings.json" / "inner");
    saved = Settings{}.save(tmp / "d");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(tmp / "d" / "settings.json.tmp"));
    EXPECT_TRUE(fs::is_directory(tmp / "d" / "settings.json" / "inner"));
}

TEST(Settings, NewFolderGetsTheUsualPermissions) {
    TempDir tmp;
    const mode_t old_mask = ::umask(022);
    auto saved = Settings{}.save(tmp / "a" / "b");
    ::umask(old_mask);
    ASSERT_TRUE(saved) << saved.error();
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "a" / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace sorvane_core::settings

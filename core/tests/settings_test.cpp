/*
 * Tests that settings are saved as indented JSON through a temporary file and a rename, read back
 * exactly, and that files which are malformed, oversized, not regular or not UTF-8 load as the
 * defaults without being changed. Reads that could hang or exhaust memory run in a forked child
 * limited in time and address space. The concurrency test forks two writers while the parent keeps
 * loading, to catch any partly written file. Each case works in a TempDir of its own, so no case
 * sees another's files.
 */
#include "sorvane_core/settings.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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

// Each case pairs settings with the exact bytes expected on disk: two-space indent, keys in a
// fixed order, no trailing newline, quotes and backslashes escaped, and the largest uint32 day
// count written in full.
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
        // save has to create the whole missing folder chain itself; on failure the streamed error
        // text says why.
        auto saved = s.save(data);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(read_text(data / "settings.json"), c.file);
        // The temporary file used for the replace must be gone once a save succeeds.
        EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
        EXPECT_EQ(Settings::load(data), s);  // and it reads back
    }
}

TEST(Settings, CompactJsonForReplies) {
    // to_json gives the compact one-line form used in replies, not the indented file text, and it
    // can fail, so the result is checked before it is dereferenced.
    auto j = to_json(Settings{{"/a/b", "/c"}, 90});
    ASSERT_TRUE(j);
    EXPECT_EQ(j->dump(), R"({"protected_dirs":["/a/b","/c"],"quarantine_days":90})");
    EXPECT_EQ(to_json(Settings{})->dump(), R"({"protected_dirs":[],"quarantine_days":30})");
    // A lone byte that is not valid UTF-8 in a folder name makes the conversion fail with
    // kInvalidUtf8Path.
    auto bad = to_json(Settings{{std::string("/caf\xe9")}, 30});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kInvalidUtf8Path);
}

// Each row is a file text and the settings it must load as. A missing key keeps its default (no
// folders, 30 days), but any rejected file gives the whole defaults, not a partial merge, so a
// valid key beside an invalid one is discarded too.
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
        {"an extra key's value skipped whatever it holds",
         R"({"theme":{"a":1,"a":2},"quarantine_days":7,"deep":)" + std::string(300, '[') +
             std::string(300, ']') + "}",
         {{}, 7}},
        {"byte-order mark", "\xEF\xBB\xBF{\"quarantine_days\":7}", defaults},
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
    // Every case gets a fresh folder and file, so one row's file never leaks into the next.
    for (const Case& c : cases) {
        TempDir tmp;
        write_text(tmp / "settings.json", c.file);
        EXPECT_EQ(Settings::load(tmp.path()), c.want) << c.what;
        // load must never repair or rewrite a file, including one it rejects.
        EXPECT_EQ(read_text(tmp / "settings.json"), c.file)
            << c.what << ": the file stays untouched";
    }
}

// A missing data folder, a folder without settings.json, and a folder standing in the file's place
// all load as the defaults instead of failing.
TEST(Settings, UnreadableFileGivesTheDefaults) {
    TempDir tmp;
    EXPECT_EQ(Settings::load(tmp / "missing"), Settings{});
    EXPECT_EQ(Settings::load(tmp.path()), Settings{});  // no settings.json
    fs::create_directory(tmp / "settings.json");        // a folder in its place
    EXPECT_EQ(Settings::load(tmp.path()), Settings{});
}

// Runs `body` in a child process that may take 10 seconds and 1 GiB of address space at most:
// true when it returned true within them (a hang or an exhausted memory counts as false).
bool in_bounded_child(const std::function<bool()>& body) {
    // fork_alone ends the task scheduler's worker threads before forking, so the child starts with
    // a single thread.
    const pid_t pid = sorvane_test::fork_alone();
    if (pid == 0) {
        ::alarm(10);
        // Beyond this limit allocations fail inside the child, so a load that tries to read a huge
        // file throws or stops instead of exhausting the machine.
        const rlimit as{1u << 30, 1u << 30};
        ::setrlimit(RLIMIT_AS, &as);
        bool ok = false;
        // An exception, such as bad_alloc under the limit, leaves ok false; _exit skips the atexit
        // handlers and gtest teardown the child inherited.
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Retried on EINTR so that a signal delivered to the parent does not lose the child's status.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with code 0 passes; a kill by the alarm or a crash fails WIFEXITED.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each special file would stall or exhaust a reader that does not check: opening a FIFO with no
// writer blocks, /dev/zero never ends, and the sparse file has a length of 2 GiB while holding
// almost no blocks.
TEST(Settings, AFileThatIsNotARegularOneGivesTheDefaultsAtOnce) {
    const Settings saved_before{{"/kept"}, 7};
    struct Case {
        const char* what;
        std::function<void(const fs::path& data)> make;
    };
    const Case cases[] = {
        {"a FIFO, never waited on",
         [](const fs::path& data) {
             ASSERT_EQ(::mkfifo((data / "settings.json").c_str(), 0644), 0);
         }},
        {"a link to an endless device",
         [](const fs::path& data) {
             sorvane_test::make_symlink("/dev/zero", data / "settings.json");
         }},
        {"a file far larger than any settings",
         [](const fs::path& data) {
             sorvane_test::make_sparse(data / "settings.json", 2ull << 30);
         }},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        c.make(tmp.path());
        const fs::path data = tmp.path();
        // The load has to return the defaults within the child's time and memory limits.
        EXPECT_TRUE(in_bounded_child([&] { return Settings::load(data) == Settings{}; })) << c.what;
    }
    // A link to a regular file elsewhere is still read (the user may keep the file elsewhere).
    TempDir tmp;
    // The real file is saved in another folder, and settings.json is only a link to it.
    ASSERT_TRUE(saved_before.save(tmp / "real"));
    sorvane_test::make_symlink(tmp / "real/settings.json", tmp / "settings.json");
    // A link that leads to a regular file is followed, so saved_before comes back through it.
    EXPECT_EQ(Settings::load(tmp.path()), saved_before);
}

// A link planted at settings.json.tmp must not redirect the save: the file it points at keeps its
// text, and the real settings still land.
TEST(Settings, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
    TempDir tmp;
    const fs::path elsewhere = write_text(tmp / "elsewhere", "untouched");
    sorvane_test::make_symlink(elsewhere, tmp / "settings.json.tmp");
    ASSERT_TRUE(Settings({{"/p"}, 90}).save(tmp.path()));
    EXPECT_EQ(read_text(elsewhere), "untouched");
    EXPECT_EQ(Settings::load(tmp.path()), Settings({{"/p"}, 90}));
}

// Two processes saving at the same time while this one reads: every save succeeds and every
// read sees one whole settings file (or none yet), never a part of one.
TEST(Settings, ConcurrentSavesAllSucceedAndReadersNeverSeeAPart) {
    // Many saves per writer make the reads overlap many replacements.
    constexpr int kSaves = 150;
    TempDir tmp;
    const fs::path data = tmp / "data";
    std::vector<Settings> versions;
    // Two distinct versions of 40 folders each, so a read of a partial file could not match either
    // one.
    for (int w = 0; w < 2; ++w) {
        Settings s;
        s.quarantine_days = w == 0 ? 7 : 90;
        for (int i = 0; i < 40; ++i)
            s.protected_dirs.emplace_back("/protegida/" + std::to_string(w) + "/" +
                                          std::to_string(i));
        versions.push_back(std::move(s));
    }
    std::vector<pid_t> writers;
    for (const Settings& mine : versions) {
        const pid_t pid = sorvane_test::fork_alone();
        if (pid == 0) {
            int failures = 0;
            // The exit code carries the number of failed saves, capped at 255 because only the low
            // 8 bits of an exit status reach the parent.
            for (int i = 0; i < kSaves; ++i) failures += mine.save(data) ? 0 : 1;
            ::_exit(failures > 255 ? 255 : failures);
        }
        writers.push_back(pid);
    }
    int reads = 0;
    int torn = 0;
    bool saved_once = false;
    int running = static_cast<int>(writers.size());
    std::vector<int> failures;
    while (running > 0) {
        const Settings seen = Settings::load(data);
        ++reads;
        // Once a save has landed, the defaults mean a read that found no whole file.
        if (seen == versions[0] || seen == versions[1]) {
            saved_once = true;
        } else if (seen != Settings{} || saved_once) {
            ++torn;
        }
        for (pid_t& pid : writers) {
            int status = 0;
            // WNOHANG polls without blocking, so the loop keeps reading while the writers run; a
            // reaped slot is set to -1 so it is not waited on again.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                failures.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                pid = -1;
                --running;
            }
        }
    }
    // Both writers must exit with zero failures; a -1 would mark a child killed by a signal.
    EXPECT_EQ(failures, (std::vector<int>{0, 0}));
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Whichever save completed last decides the final file, which must be one of the two versions.
    const Settings last = Settings::load(data);
    EXPECT_TRUE(last == versions[0] || last == versions[1]);
}

// Keys the settings do not know are not kept on save, and a temporary file left by an earlier save
// does not get in the way of the new one.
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
    // The folder names are checked before anything is written, so the old file stays as it was and
    // no temporary file is left.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(tmp / "settings.json"), old);
    EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
}

// Settings whose file is `bytes` long: one protected folder, its name padded to the size.
Settings with_file_size(std::size_t bytes) {
    Settings s{{"/"}, 30};
    // file_text gives the exact saved text, so padding the single folder name by the gap makes the
    // file exactly bytes long; bytes must be at least the size of the text with the folder "/"
    // alone.
    s.protected_dirs[0] += std::string(bytes - file_text(s)->size(), 'a');
    return s;
}

TEST(Settings, WhatIsSavedIsReadBackAndALargerFileIsNeverSaved) {
    TempDir tmp;
    // kMaxFileBytes is inclusive: a file of exactly that size saves and loads back.
    const Settings largest = with_file_size(kMaxFileBytes);
    ASSERT_EQ(file_text(largest)->size(), kMaxFileBytes);
    ASSERT_TRUE(largest.save(tmp.path()));
    EXPECT_EQ(Settings::load(tmp.path()), largest);

    const std::string kept = read_text(tmp / "settings.json");
    // One byte over the limit, and a long folder list far past it, are both refused with
    // kTooLarge.
    for (const Settings& too_large :
         {with_file_size(kMaxFileBytes + 1),
          Settings{std::vector<fs::path>(400'000, "/Users/ana/Projetos/cliente"), 30}}) {
        auto saved = too_large.save(tmp.path());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), kTooLarge);
        EXPECT_EQ(read_text(tmp / "settings.json"), kept) << "the old file stays in force";
        EXPECT_FALSE(fs::exists(tmp / "settings.json.tmp"));
    }
}

// The error text is the system message followed by the errno value in the form "message (os error
// N)".
TEST(Settings, SystemErrorsAreReportedWithTheirNumber) {
    TempDir tmp;
    write_text(tmp / "file", "x");
    // The data folder cannot be created below a regular file.
    auto saved = Settings{}.save(tmp / "file" / "sub");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");

    // The rename cannot replace a non-empty folder standing where the file goes; nothing is
    // left behind and the folder is untouched.
    sorvane_test::make_dir(tmp / "d" / "settings.json" / "inner");
    saved = Settings{}.save(tmp / "d");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(tmp / "d" / "settings.json.tmp"));
    EXPECT_TRUE(fs::is_directory(tmp / "d" / "settings.json" / "inner"));
}

TEST(Settings, NewFolderGetsTheUsualPermissions) {
    TempDir tmp;
    // With umask 022 the newly created folders must end up as 0755; the old mask is restored right
    // after the save so later tests are not affected.
    const mode_t old_mask = ::umask(022);
    auto saved = Settings{}.save(tmp / "a" / "b");
    ::umask(old_mask);
    ASSERT_TRUE(saved) << saved.error();
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "a" / "b").c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace sorvane_core::settings

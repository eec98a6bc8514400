// The command side as the page meets it, driven through the real sorvane-headless binary: one
// JSON line in, one line out, in order.
#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "script.hpp"
#include "sorvane_core/settings.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sorvane_shell_test::Driver;
using sorvane_shell_test::DriverOptions;
using sorvane_shell_test::TempDir;

// Drives the sorvane-headless binary through Driver: each test writes newline-separated JSON calls
// to its standard input and compares the reply lines, one per call and in input order, with
// expected text. Small helpers build DriverOptions with extra arguments or environment, close the
// input and collect unread lines and the exit status, join lines into one text, and count unreaped
// children through /proc. HOME is pointed at a fresh TempDir so that settings and other
// home-folder data stay inside it. The tests cover volume and version, the site opener and its
// allowed prefixes, refusals of bad names and arguments, lines that are not commands, nesting
// limits, oversized settings, and a user without a home.
struct Result {
    // Stays -1 until finish stores the driver's exit status.
    int status = -1;
    std::vector<std::string> lines;
};

// Options that differ from the defaults only by extra command-line arguments, such as --opener.
DriverOptions with_args(std::vector<std::string> args) {
    DriverOptions o;
    o.args = std::move(args);
    return o;
}

DriverOptions with_env(std::vector<std::string> env) {
    DriverOptions o;
    o.env = std::move(env);
    return o;
}

// Closes the driver's input and collects the lines it had not read yet and its exit status.
Result finish(Driver& d) {
    Result r;
    r.status = d.finish(&r.lines);
    return r;
}

// Starts the driver with `input` on its standard input and collects its output lines. The
// input is small: the driver reads it all before its output could fill the pipe.
Result run_headless(const std::string& input, const DriverOptions& opt = {}) {
    Driver d(opt);
    d.send(input);
    return finish(d);
}

// Children of `pid` that have ended but were not reaped.
int zombie_children(pid_t pid) {
    int zombies = 0;
    // Entries under /proc that are not processes have no stat file, so the getline below fails and
    // they are skipped.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        // After the ')' come the state letter and the parent id. An ended but unreaped child has
        // state Z.
        rest >> state >> ppid;
        if (ppid == pid && state == 'Z') ++zombies;
    }
    return zombies;
}

// Ends each line with a newline, so two lists compare as one text and a failure prints both in
// full.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

std::string home_env(const TempDir& d) {
    return "HOME=" + d.path().string();
}

// The regex fixes the key order total, free, used. used is then checked against total minus free,
// clamped at zero. app_version ignores whatever arguments it is given.
TEST(Headless, VolumeKeysInOrderAndVersion) {
    TempDir home;
    const Result r = run_headless(R"({"cmd":"volume"})"
                                  "\n"
                                  R"({"cmd":"app_version","args":{"anything":[1]}})"
                                  "\n",
                                  with_env({home_env(home)}));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 2u) << joined(r.lines);
    EXPECT_THAT(r.lines[0], testing::MatchesRegex(
                                R"(\{"ok":\{"total":[0-9]+,"free":[0-9]+,"used":[0-9]+\}\})"));
    const json v = json::parse(r.lines[0])["ok"];
    const auto total = v["total"].get<std::uint64_t>(), free = v["free"].get<std::uint64_t>();
    EXPECT_GT(total, 0u);
    // The same clamp that volume_info applies: free above total gives 0.
    EXPECT_EQ(v["used"].get<std::uint64_t>(), total >= free ? total - free : 0);
    EXPECT_EQ(r.lines[1], R"({"ok":"0.1.1"})");

    // A home folder whose volume cannot be read.
    const Result gone = run_headless(R"({"cmd":"volume"})"
                                     "\n",
                                     with_env({"HOME=" + (home.path() / "absent").string()}));
    // A HOME that does not exist gives the fixed volume error instead of figures for some other
    // place.
    EXPECT_EQ(joined(gone.lines), R"({"err":"não consegui ler o volume"})"
                                  "\n");
}

TEST(Headless, OpenSiteOnlyForTheTwoPrefixes) {
    TempDir dir;
    const fs::path opener = dir.path() / "opener";
    const fs::path log = dir.path() / "opened.log";
    // The script appends its argument count and first argument to the log, so the test sees
    // exactly how the opener was called.
    sorvane_test::write_script(
        opener, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log.string() + "'\n");

    // Each allowed prefix is accepted alone or with more after it. Quotes, spaces and ampersands
    // after the prefix travel inside the one argument.
    const std::vector<std::string> accepted = {
        "https://www.quillmont.com/",
        "https://www.quillmont.com/sorva/?a=1&b=\"x y\"",
        "https://qmnt.com.br/",
        "https://qmnt.com.br/sorva/",
    };
    // The check is an exact byte prefix that ends in a slash. A case change, another scheme, the
    // prefix without its slash, a host with more after it, a leading blank and an empty string are
    // all refused.
    const std::vector<std::string> refused = {
        "HTTPS://www.quillmont.com/",
        "https://WWW.quillmont.com/x",
        "http://www.quillmont.com/",
        "https://www.quillmont.com",  // 25 bytes: the prefix without its slash
        "https://qmnt.com.br",        // 19 bytes
        "https://qmnt.com.br.example.org/",
        "https://www.quillmont.com.example.org/",
        " https://qmnt.com.br/",
        "",
    };
    std::string input;
    std::vector<std::string> expected;
    for (const auto& url : accepted) {
        input += json{{"cmd", "open_site"}, {"args", {{"url", url}}}}.dump() + "\n";
        expected.push_back(R"({"ok":null})");
    }
    for (const auto& url : refused) {
        input += json{{"cmd", "open_site"}, {"args", {{"url", url}}}}.dump() + "\n";
        expected.push_back(R"({"err":"Endereço não permitido."})");
    }
    // An address cannot reach the program past a NUL: the system's refusal of such an
    // argument, and nothing is opened.
    input += json{{"cmd", "open_site"},
                  {"args", {{"url", std::string("https://qmnt.com.br/a") + '\0' + "b"}}}}
                 .dump() +
             "\n";
    // The NUL survives JSON but cannot go into a program argument, so the reply carries the
    // system's error text, code 22.
    expected.push_back(R"x({"err":"Invalid argument (os error 22)"})x");
    input += R"({"cmd":"open_site"})"
             "\n";
    expected.push_back(
        R"({"err":"invalid args `url` for command `open_site`: command open_site missing required key url"})");
    input += R"({"cmd":"open_site","args":{"url":5}})"
             "\n";
    expected.push_back(
        R"({"err":"invalid args `url` for command `open_site`: invalid type: integer `5`, expected a string"})");

    // --opener replaces the program the binary runs to open an address, so the script records the
    // calls instead.
    const Result r = run_headless(input, with_args({"--opener", opener.string()}));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(r.lines), joined(expected));

    // The opener runs unwaited: give it a moment to record its calls.
    std::vector<std::string> calls;
    // Up to 100 polls 50 ms apart, about 5 seconds, rereading the whole log until it has one line
    // per accepted address.
    for (int i = 0; i < 100 && calls.size() < accepted.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        calls.clear();
        std::ifstream f(log);
        for (std::string line; std::getline(f, line);) calls.push_back(line);
    }
    std::vector<std::string> want;
    for (const auto& url : accepted) want.push_back("1|" + url);
    // The unwaited openers may finish in any order, so both sides are sorted and then compared as
    // multisets.
    std::sort(calls.begin(), calls.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(calls, want);  // each allowed address once, as the one argument; nothing else

    // An opener that does not exist: starting it fails, and the system error, code 2, becomes the
    // reply.
    const Result missing =
        run_headless(R"({"cmd":"open_site","args":{"url":"https://qmnt.com.br/"}})"
                     "\n",
                     with_args({"--opener", (dir.path() / "absent").string()}));
    ASSERT_EQ(missing.lines.size(), 1u);
    EXPECT_EQ(missing.lines[0], R"x({"err":"No such file or directory (os error 2)"})x");
}

TEST(Headless, OpenedProgramIsReaped) {
    TempDir dir;
    const fs::path opener = dir.path() / "opener";
    sorvane_test::write_script(opener, "#!/bin/sh\nexit 0\n");
    Driver d(with_args({"--opener", opener.string()}));
    d.send(R"({"cmd":"open_site","args":{"url":"https://qmnt.com.br/sorva/"}})"
           "\n");
    EXPECT_EQ(d.read_line(), R"({"ok":null})");
    // The opener exits at once; while the driver keeps running it must not leave a zombie.
    int zombies = -1;
    // Up to 40 checks 50 ms apart, about 2 seconds, stopping at the first count of zero. Starting
    // at -1 forces at least one check.
    for (int i = 0; i < 40 && zombies != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zombies = zombie_children(d.pid());
    }
    EXPECT_EQ(zombies, 0);
    const Result r = finish(d);
    EXPECT_EQ(r.status, 0);
    // Nothing is left unread, because read_line already took the only reply.
    EXPECT_TRUE(r.lines.empty());
}

TEST(Headless, BridgeRefusalsInInputOrder) {
    TempDir home;
    struct Case {
        const char* in;
        const char* out;
    };
    // Unknown names get the not-found text with the name as sent; an empty name leaves two blanks.
    // Argument errors name the first key that fails: for map_directory a bad path is reported
    // before a bad limit, and a null path passes, so the limit is reported. Days 8 passes the
    // reader but fails the value check. The last good call shows the refusals did not stop the
    // loop.
    const Case cases[] = {
        {R"({"cmd":"Volume"})", R"({"err":"Command Volume not found"})"},
        {R"({"cmd":"volumes","args":{}})", R"({"err":"Command volumes not found"})"},
        {R"({"cmd":""})", R"({"err":"Command  not found"})"},
        {R"({"cmd":"plan_cleanup"})",
         R"({"err":"invalid args `ids` for command `plan_cleanup`: command plan_cleanup missing required key ids"})"},
        {R"({"cmd":"plan_cleanup","args":{"ids":"a"}})",
         R"({"err":"invalid args `ids` for command `plan_cleanup`: invalid type: string \"a\", expected a sequence"})"},
        {R"({"cmd":"execute_cleanup","args":{"ids":["a",1]}})",
         R"({"err":"invalid args `ids` for command `execute_cleanup`: invalid type: integer `1`, expected a string"})"},
        {R"({"cmd":"scan_disk","args":{"fast":"x"}})",
         R"({"err":"invalid args `fast` for command `scan_disk`: invalid type: string \"x\", expected a boolean"})"},
        {R"({"cmd":"scan_disk"})",
         R"({"err":"invalid args `fast` for command `scan_disk`: command scan_disk missing required key fast"})"},
        {R"({"cmd":"map_directory","args":{"path":5,"limit":-1}})",
         R"({"err":"invalid args `path` for command `map_directory`: invalid type: integer `5`, expected a string"})"},
        {R"({"cmd":"map_directory","args":{"limit":-1}})",
         R"({"err":"invalid args `limit` for command `map_directory`: invalid value: integer `-1`, expected usize"})"},
        {R"({"cmd":"map_directory","args":{"path":null,"limit":1.5}})",
         R"({"err":"invalid args `limit` for command `map_directory`: invalid type: floating point `1.5`, expected usize"})"},
        {R"({"cmd":"quarantine_restore","args":{"id":null}})",
         R"({"err":"invalid args `id` for command `quarantine_restore`: invalid type: null, expected a string"})"},
        {R"({"cmd":"quarantine_purge_ids","args":{"ids":{}}})",
         R"({"err":"invalid args `ids` for command `quarantine_purge_ids`: invalid type: map, expected a sequence"})"},
        {R"({"cmd":"set_settings","args":{}})",
         R"({"err":"invalid args `settings` for command `set_settings`: command set_settings missing required key settings"})"},
        {R"({"cmd":"set_settings","args":{"settings":null}})",
         R"({"err":"invalid args `settings` for command `set_settings`: invalid type: null, expected struct Settings"})"},
        {R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":30.0}}})",
         R"({"err":"invalid args `settings` for command `set_settings`: invalid type: floating point `30.0`, expected u32"})"},
        {R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":8}}})",
         R"({"err":"a quarentena aceita 7, 30 ou 90 dias"})"},
        {R"({"cmd":"app_version"})", R"({"ok":"0.1.1"})"},
    };
    std::string input, expected;
    for (const auto& c : cases) {
        input += std::string(c.in) + "\n";
        expected += std::string(c.out) + "\n";
    }
    const Result r = run_headless(input, with_env({home_env(home)}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(joined(r.lines), expected);
}

TEST(Headless, LinesThatAreNotCommands) {
    // Blank and whitespace-only lines get no reply, so these eight lines give six replies.
    // Non-objects and the line cut short get the not-an-object error, objects without a string cmd
    // get the missing-cmd error, and the last line is read even without a final newline.
    const std::string input =
        "hello\n"
        "[1,2]\n"
        "\n"
        "   \t\n"
        "{\"args\":{}}\n"
        "{\"cmd\":5}\n"
        "{\"cmd\":\"app_version\"\n"  // cut short
        "{\"cmd\":\"app_version\"}";  // no final line break
    const Result r = run_headless(input);
    EXPECT_EQ(r.status, 0);
    const std::string not_object = R"({"err":"entrada inválida: a linha não é um objeto JSON"})";
    const std::string no_cmd = R"({"err":"entrada inválida: falta o texto \"cmd\""})";
    EXPECT_EQ(joined(r.lines),
              joined({not_object, not_object, no_cmd, no_cmd, not_object, R"({"ok":"0.1.1"})"}));
}

// `count` arrays one inside the other.
std::string nested_arrays(std::size_t count) {
    // count opening then count closing brackets. For 3 this is [[[]]], a depth of 3.
    return std::string(count, '[') + std::string(count, ']');
}

// `count` objects one inside the other: {"a":{"a":...1...}}.
std::string nested_objects(std::size_t count) {
    std::string out;
    // For count 2 the result is {"a":{"a":1}}.
    for (std::size_t i = 0; i < count; ++i) out += R"({"a":)";
    return out + "1" + std::string(count, '}');
}

TEST(Headless, ArgumentsNestedTooDeepAreRefusedBeforeAnythingWalksThem) {
    TempDir home;
    // The line's object is the first level, "args" the second, "settings" the third.
    const auto days = [](std::size_t arrays) {
        return R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":)" +
               nested_arrays(arrays) + "}}}";
    };
    const std::string too_deep =
        R"({"err":"invalid args `settings` for command `set_settings`: recursion limit exceeded"})";
    // The plan_cleanup line puts args before cmd, so the depth refusal is checked when the command
    // name comes last in the line.
    const std::string input =
        // 50,000 levels (300 KB): a recursive copy of it can exhaust the stack.
        R"({"cmd":"set_settings","args":{"settings":)" + nested_objects(50'000) + "}}\n" +
        R"({"args":{"ids":)" + nested_arrays(50'000) + R"(},"cmd":"plan_cleanup"})" + "\n" +
        R"({"cmd":"app_version","args":)" + nested_arrays(50'000) + "}\n" + days(125) +
        "\n" +              // 128 levels: read, then refused for its type
        days(126) + "\n" +  // 129 levels
        R"({"cmd":"app_version"})" + "\n";
    const Result r = run_headless(input, with_env({home_env(home)}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        joined(r.lines),
        joined(
            {too_deep,
             R"({"err":"invalid args `ids` for command `plan_cleanup`: recursion limit exceeded"})",
             R"({"ok":"0.1.1"})",  // a command without arguments reads none of them
             R"({"err":"invalid args `settings` for command `set_settings`: invalid type: sequence, expected u32"})",
             too_deep, R"({"ok":"0.1.1"})"}));
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "Library"));  // nothing was saved
}

// A call of the table shared with the window's scenario (window_e2e/scenarios/test_bridge.py) as
// one line: the text "<deep>" stands for arrays nested past the readers' bound.
std::string call_line(const json& call) {
    // Each "<deep>" string, quotes included, becomes 200 nested arrays. The search restarts from
    // the beginning after each replacement, which works because the inserted brackets never
    // contain the placeholder.
    std::string text = call.dump();
    const std::string placeholder = R"("<deep>")";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
        text.replace(at, placeholder.size(), nested_arrays(200));
    return text;
}

TEST(Headless, MalformedCallsAreAnsweredAsTheWindowAnswersThem) {
    TempDir home;
    std::ifstream file(SORVANE_SHELL_TESTS "/malformed_calls.json");
    const json table = json::parse(file);
    ASSERT_TRUE(table.is_array());
    std::string input;
    for (const json& c : table) input += call_line(c.at("call")) + "\n";
    const Result r = run_headless(input, with_env({home_env(home)}));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), table.size());
    // Replies are compared as parsed JSON, so key order and spacing do not matter here, unlike the
    // text comparisons above. "what" labels the failing row.
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(json::parse(r.lines[i]), table[i].at("reply")) << table[i].at("what");
}

TEST(Headless, SettingsThatCouldNotBeReadBackAreNotSaved) {
    TempDir home;
    // 80,000 protected folders: their file would pass the size that the settings are read up to.
    json many = json::array();
    for (int i = 0; i < 80'000; ++i)
        many.push_back("/Users/ana/Projetos/cliente-" + std::to_string(i) + "/material bruto");
    const json kept = {{"protected_dirs", {"/Users/ana/Projetos"}}, {"quarantine_days", 7}};
    const auto set = [](const json& settings) {
        return json({{"cmd", "set_settings"}, {"args", {{"settings", settings}}}}).dump() + "\n";
    };
    // The order matters: a valid save, then the oversized save refused with kTooLarge, then
    // get_settings, which must still return the first settings. This shows the refused save did
    // not overwrite them.
    const Result r =
        run_headless(set(kept) + set({{"protected_dirs", many}, {"quarantine_days", 90}}) +
                         R"({"cmd":"get_settings"})" + "\n",
                     with_env({home_env(home)}));
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0], R"({"ok":null})");
    EXPECT_EQ(json::parse(r.lines[1]),
              json({{"err", std::string(sorvane_core::settings::kTooLarge)}}));
    EXPECT_EQ(json::parse(r.lines[2]), json({{"ok", kept}}));
}

TEST(Headless, NoHomeFolder) {
    // Running the driver under another user id needs root, so without it the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the driver as a user without a home";
    // A user id that the user database does not know: no home folder from there either.
    uid_t uid = 4242420;
    while (getpwuid(uid) != nullptr) ++uid;

    // Each of these needs the home folder and must give the same no-home error.
    const char* needs_home[] = {
        R"({"cmd":"volume"})",
        R"({"cmd":"get_settings"})",
        R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":30}}})",
        R"({"cmd":"plan_cleanup","args":{"ids":[]}})",
        R"({"cmd":"execute_cleanup","args":{"ids":["x"]}})",
        R"({"cmd":"quarantine_list"})",
        R"({"cmd":"quarantine_restore","args":{"id":"x"}})",
        R"({"cmd":"quarantine_purge_ids","args":{"ids":[]}})",
        R"({"cmd":"quarantine_purge_all"})",
        R"({"cmd":"quarantine_purge_expired"})",
        R"({"cmd":"scan_disk","args":{"fast":true}})",
        R"({"cmd":"map_directory","args":{"limit":40}})",
    };
    std::string input, expected;
    for (const char* line : needs_home) {
        input += std::string(line) + "\n";
        expected += R"({"err":"não achei a sua pasta pessoal"})"
                    "\n";
    }
    // Commands that never look at the home folder, and checks that come before it.
    input += R"({"cmd":"app_version"})"
             "\n";
    expected += R"({"ok":"0.1.1"})"
                "\n";
    // The days check and the missing-argument check come before the home folder is looked up, so
    // these keep their usual errors.
    input += R"({"cmd":"set_settings","args":{"settings":{"quarantine_days":8}}})"
             "\n";
    expected += R"({"err":"a quarentena aceita 7, 30 ou 90 dias"})"
                "\n";
    input += R"({"cmd":"plan_cleanup"})"
             "\n";
    expected +=
        R"({"err":"invalid args `ids` for command `plan_cleanup`: command plan_cleanup missing required key ids"})"
        "\n";

    // An empty HOME and a missing HOME must both give the same replies, since the user database
    // offers no fallback either.
    for (const char* home :
         {static_cast<const char*>("HOME="), static_cast<const char*>(nullptr)}) {
        DriverOptions opt;
        opt.uid = uid;
        // nullptr adds nothing, so HOME is left out of opt.env entirely.
        if (home) opt.env.push_back(home);
        const Result r = run_headless(input, opt);
        ASSERT_EQ(r.status, 0) << (home ? "HOME empty" : "HOME unset");
        EXPECT_EQ(joined(r.lines), expected) << (home ? "HOME empty" : "HOME unset");
    }
}

}  // namespace

// `scan_disk` and `map_directory` as the page meets them: through the real sorvane-headless
// binary on fixture homes, reply lines compared byte for byte (placeholders for ids, times and
// the one issue that depends on the machine's disk). Two cases that the driver cannot show
// (a scan that fails after an earlier one, two scans at once) run the dispatcher in-process.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.hpp"
#include "script.hpp"
#include "state.hpp"

namespace sorvane_shell_test {
namespace {

// The home of the scan cases: two catalog findings (one that needs an application closed), a
// damaged preference file (a health fix item with the stand-in plutil), a sound one, and a
// video file that only the full scan measures.
struct ScanHome {
    TempDir base;
    fs::path home = base.path() / "home";
    Vars vars;

    ScanHome() {
        write_file(home / "Library/Logs/app.log", 300 * 1024);
        write_file(home / "Movies/CacheClip/render.bin", 200 * 1024);
        write_file(home / "Movies/clip.mov", 120 * 1024);
        write_text(home / "Library/Preferences/com.example.broken.plist", "not a plist");
        write_text(home / "Library/Preferences/com.example.good.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                   "<dict><key>a</key><integer>1</integer></dict></plist>\n");
        vars["home"] = home.string();
        vars["logs_size"] = num(tree_allocated_size(home / "Library/Logs"));
        vars["clip_size"] = num(tree_allocated_size(home / "Movies/CacheClip"));
        vars["pref_size"] =
            num(allocated_size(home / "Library/Preferences/com.example.broken.plist"));
        vars["mov_size"] = num(allocated_size(home / "Movies/clip.mov"));
    }

    DriverOptions options() const {
        DriverOptions o;
        o.args = {"--plutil", plutil_stand_in().string(), "--pgrep",
                  (base.path() / "no-pgrep").string()};
        o.env = {"HOME=" + home.string()};
        return o;
    }
};

const std::string kLogsItem =
    R"({"id":"<id:logs>","rule_id":"user-logs","app":"Sistema","label":"Logs de aplicativos",)"
    R"("description":"Registros de funcionamento em ~/Library/Logs.","class":"regenerable",)"
    R"("path":"<home>/Library/Logs","size_bytes":<logs_size>,"age_days":0,"requires_closed":[]})";
const std::string kClipItem =
    R"({"id":"<id:clip>","rule_id":"resolve-cache","app":"DaVinci Resolve",)"
    R"("label":"Cache do DaVinci Resolve","description":"Cache de render e de mídia otimizada )"
    R"((CacheClip). O Resolve gera de novo quando precisa.","class":"regenerable",)"
    R"("path":"<home>/Movies/CacheClip","size_bytes":<clip_size>,"age_days":0,)"
    R"("requires_closed":["DaVinci Resolve"]})";
const std::string kPrefItem =
    R"({"id":"<id:pref>","rule_id":"fix-corrupt-preference","app":"Sistema",)"
    R"("label":"Preferência corrompida: com.example.broken.plist","description":"O arquivo está )"
    R"(danificado e pode causar erros no app. Vai para a quarentena e o app cria um novo.",)"
    R"("class":"recoverable","path":"<home>/Library/Preferences/com.example.broken.plist",)"
    R"("size_bytes":<pref_size>,"age_days":0,"requires_closed":[]})";
// The health check's issue for the damaged file, then whatever else it finds on this
// machine's disk (only the low-space warning can follow; see only_low_disk_after_first).
const std::string kPrefIssue =
    R"({"id":"<pref>","title":"Preferência corrompida: com.example.broken.plist",)"
    R"("detail":"O arquivo está danificado e pode causar erros no app. Vai para a quarentena e )"
    R"(o app cria um novo.","severity":"warning","fixable":true}<*>])";

void only_low_disk_after_first(const json& reply, Vars&) {
    const auto& issues = reply["ok"]["issues"];
    for (std::size_t i = 1; i < issues.size(); ++i)
        EXPECT_EQ(issues[i]["id"], "low-disk-space") << issues.dump();
}

// The expected reply of a scan of ScanHome holding `items` (in this order).
std::string report_line(const std::vector<std::string>& items, const std::string& regenerable,
                        const std::string& protected_bytes) {
    std::string out = R"({"ok":{"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    out += R"(],"totals":{"regenerable_bytes":)" + regenerable +
           R"(,"recoverable_bytes":<pref_size>,"protected_bytes":)" + protected_bytes +
           R"(},"warnings":[],"issues":[)" + kPrefIssue + R"(,"scanned_at":<n>,"took_ms":<n>}})";
    return out;
}

std::string plan_line(const std::string& ok_items, const std::string& total) {
    return R"({"ok":{"ok":[)" + ok_items + R"(],"blocked":[],"total_bytes":)" + total + "}}";
}

TEST(ScanCommand, FastAndFullScanRepliesAndTheKeptReport) {
    ScanHome h;
    h.vars["both_size"] = num(std::stoull(h.vars["logs_size"]) + std::stoull(h.vars["clip_size"]));
    Driver d(h.options());
    run_steps(d,
              {
                  {R"({"cmd":"plan_cleanup","args":{"ids":[]}})",
                   R"({"err":"faça uma varredura primeiro"})"},
                  // Fast: no protected total; the health check's issue and fix item all the same.
                  {R"({"cmd":"scan_disk","args":{"fast":true}})",
                   report_line({kLogsItem, kClipItem, kPrefItem}, "<both_size>", "0"),
                   {},
                   only_low_disk_after_first},
                  {R"({"cmd":"plan_cleanup","args":{"ids":["<clip>"]}})",
                   plan_line(R"({"id":"<clip>"<*>})", "<clip_size>")},
                  // The cache goes away; the full scan measures the video and no longer finds it.
                  {R"({"cmd":"scan_disk","args":{"fast":false}})",
                   report_line({R"({"id":"<logs>"<*>})", R"({"id":"<pref>"<*>})"}, "<logs_size>",
                               "<mov_size>"),
                   [&](Vars&) { fs::remove_all(h.home / "Movies/CacheClip"); },
                   only_low_disk_after_first},
                  // The cleanup reads the report of the last scan: the cache's id is no longer in
                  // it (from the earlier report it would have been blocked as gone).
                  {R"({"cmd":"plan_cleanup","args":{"ids":["<clip>","<logs>"]}})",
                   plan_line(R"({"id":"<logs>"<*>})", "<logs_size>")},
              },
              h.vars);
    EXPECT_EQ(d.finish(), 0);
}

// A finding whose name is not UTF-8 (the trash lists every entry) does not sink the scan: the
// reply shows the name with U+FFFD, and the kept report keeps the real bytes, so the cleanup
// commands still find the item by its id.
TEST(ScanCommand, NameThatIsNotUtf8IsShownWithReplacementCharacters) {
    ScanHome h;
    const std::string shown = "bad\xef\xbf\xbd\xef\xbf\xbd.bin";
    h.vars["shown"] = shown;
    h.vars["trash_size"] =
        num(allocated_size(write_file(h.home / ".Trash" / "bad\xff\xfe.bin", 8192)));
    Driver d(h.options());
    run_steps(d,
              {
                  {R"({"cmd":"scan_disk","args":{"fast":true}})",
                   R"({"ok":{"items":[<*>"rule_id":"trash","app":"Sistema",)"
                   R"("label":"Item na Lixeira: <shown>",<*>"path":"<home>/.Trash/<shown>",)"
                   R"("size_bytes":<trash_size>,<*>)",
                   {},
                   [](const json& reply, Vars& vars) {
                       for (const auto& item : reply["ok"]["items"])
                           if (item["rule_id"] == "trash") vars["trash"] = item["id"];
                   }},
                  {R"({"cmd":"plan_cleanup","args":{"ids":["<trash>"]}})",
                   R"({"ok":{<*>{"id":"<trash>",<*>"path":"<home>/.Trash/<shown>",<*>)"},
              },
              h.vars);
    EXPECT_EQ(d.finish(), 0);
}

// Runs commands through the dispatcher and the task runtime in this process, the way the
// driver does, and collects the replies as lines.
class InProcess {
  public:
    explicit InProcess(sorvane_app::ShellOptions options = {})
        : state_(std::make_shared<sorvane_app::AppState>()), dispatch_(state_, options) {}

    // Starts the command; its reply is appended to `replies()` when it arrives.
    void start(const std::string& cmd, json args) {
        sorvane_host::Call call;
        call.command = cmd;
        call.args = std::move(args);
        call.runtime = &runtime_;
        call.respond = sorvane_host::Responder([this](sorvane_host::Reply r) {
            std::lock_guard lock(mutex_);
            replies_.push_back(r ? R"({"ok":)" + *r + "}" : json{{"err", r.error()}}.dump());
        });
        if (!dispatch_(call)) call.respond.err("not recognised");
    }
    std::string run(const std::string& cmd, json args) {
        start(cmd, std::move(args));
        runtime_.wait_idle();
        std::lock_guard lock(mutex_);
        return replies_.back();
    }
    void wait() { runtime_.wait_idle(); }
    std::vector<std::string> replies() {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    std::shared_ptr<sorvane_app::AppState> state() const { return state_; }

  private:
    std::shared_ptr<sorvane_app::AppState> state_;
    sorvane_app::CommandDispatcher dispatch_;
    sorvane_host::Runtime runtime_;
    std::mutex mutex_;
    std::vector<std::string> replies_;
};

// Defined first: it forks, which is safest before this process has started any pool threads.
TEST(ScanCommand, FailedScanLeavesTheEarlierReport) {
    // Without a home folder the scan fails; within one driver process HOME cannot change, so
    // the dispatcher runs here, in a child process that takes a user id without a home.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a home folder";
    uid_t uid = 4242421;
    while (getpwuid(uid) != nullptr) ++uid;
    TempDir base;
    const fs::path home = base.path() / "home";
    write_file(home / "Library/Logs/app.log", 64 * 1024);
    // Readable for that user: the temporary folder is made for the owner only.
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
        std::string out;
        {
            InProcess app;
            setenv("HOME", home.c_str(), 1);
            const std::string first = app.run("scan_disk", {{"fast", true}});
            out += first + "\n";
            json ids = json::array();
            const json report = json::parse(first);
            for (const auto& item : report["ok"]["items"]) ids.push_back(item["id"]);
            unsetenv("HOME");
            out += app.run("scan_disk", {{"fast", true}}) + "\n";
            out += app.run("plan_cleanup", {{"ids", ids}}) + "\n";
            setenv("HOME", home.c_str(), 1);
            out += app.run("plan_cleanup", {{"ids", ids}}) + "\n";
        }
        const bool written =
            write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(written ? 0 : 4);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, buf + n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u) << text;
    // Parsed keeping the key order, so that an item can be written back as the reply wrote it.
    const auto first = nlohmann::ordered_json::parse(lines[0]);
    ASSERT_TRUE(first.contains("ok")) << lines[0];
    const auto items = first["ok"]["items"];
    ASSERT_EQ(items.size(), 1u) << lines[0];
    EXPECT_EQ(lines[1], R"({"err":"não achei a sua pasta pessoal"})");
    EXPECT_EQ(lines[2], R"({"err":"não achei a sua pasta pessoal"})");
    // The report of the first scan is still the one kept.
    EXPECT_EQ(lines[3], R"({"ok":{"ok":[)" + items[0].dump() + R"(],"blocked":[],"total_bytes":)" +
                            items[0]["size_bytes"].dump() + "}}");
}

TEST(ScanCommand, TwoScansAtOnceKeepTheReportOfOneOfThem) {
    ScanHome h;
    setenv("HOME", h.home.c_str(), 1);
    sorvane_app::ShellOptions options;
    options.plutil = plutil_stand_in();
    InProcess app(options);
    app.start("scan_disk", {{"fast", true}});
    app.start("scan_disk", {{"fast", false}});
    app.wait();
    const auto replies = app.replies();
    ASSERT_EQ(replies.size(), 2u);
    std::vector<json> reports;
    for (const auto& r : replies) {
        const json v = json::parse(r);
        ASSERT_TRUE(v.contains("ok")) << r;
        reports.push_back(v["ok"]);
    }
    // Each call got its own report: one measured the video, one did not.
    std::vector<std::uint64_t> measured = {
        reports[0]["totals"]["protected_bytes"].get<std::uint64_t>(),
        reports[1]["totals"]["protected_bytes"].get<std::uint64_t>()};
    std::sort(measured.begin(), measured.end());
    EXPECT_EQ(measured, (std::vector<std::uint64_t>{0, std::stoull(h.vars["mov_size"])}));

    auto guard = app.state()->lock();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(guard->report().has_value());
    const std::string kept = sorvane_core::to_json(*guard->report()).dump();
    const json kept_plain = json::parse(kept);
    EXPECT_TRUE(kept_plain == reports[0] || kept_plain == reports[1]) << kept;
}

// ---- map_directory ---------------------------------------------------------------------

struct MapHome {
    TempDir base;
    fs::path home = base.path() / "home";
    Vars vars;

    MapHome() {
        write_file(home / "big.bin", 500 * 1024);
        write_file(home / "Library/Logs/app.log", 300 * 1024);
        write_file(home / "Library/odd/bad\xff.bin", 4096);  // a name that is not UTF-8
        write_file(home / "Movies/a.mov", 100 * 1024);
        write_file(home / "Movies/CacheClip/r.bin", 60 * 1024);
        write_file(home / "small.txt", 8 * 1024);
        if (mkfifo((home / "pipe").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
        // Links inside the folder are never listed, whatever they point to.
        write_file(base.path() / "outside/huge.bin", 900 * 1024);
        fs::create_directory_symlink(base.path() / "outside", home / "out");
        fs::create_directory_symlink(home / "Movies", home / "movies-link");
        // The sibling whose name extends the home folder's name, and a link to the home.
        write_file(base.path() / "home1/f.bin", 4096);
        fs::create_directory_symlink(home, base.path() / "homelink");

        vars["home"] = home.string();
        vars["base"] = base.path().string();
        vars["odd"] = "bad\xef\xbf\xbd.bin";  // the name as the reply shows it
        for (const char* rel : {"big.bin", "Library", "Movies", "small.txt", "Movies/a.mov",
                                "Movies/CacheClip", "Library/Logs/app.log"})
            vars[std::string("size ") + rel] = num(tree_allocated_size(home / rel));
    }
};

std::string node(const std::string& dir, const std::string& name, bool is_dir,
                 const std::string& cls, const std::string& size_var) {
    return R"({"name":")" + name + R"(","path":")" + dir + "/" + name + R"(","size_bytes":<size )" +
           size_var + R"(>,"is_dir":)" + (is_dir ? "true" : "false") + R"(,"class":")" + cls +
           R"("})";
}

std::string nodes(const std::vector<std::string>& list) {
    std::string out = R"({"ok":[)";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out + "]}";
}

TEST(MapCommand, ConfinedToTheHomeFolderOnCanonicalPaths) {
    MapHome m;
    const std::string home_nodes = nodes({
        node("<home>", "big.bin", false, "irreplaceable", "big.bin"),
        node("<home>", "Library", true, "irreplaceable", "Library"),
        node("<home>", "Movies", true, "irreplaceable", "Movies"),
        node("<home>", "small.txt", false, "irreplaceable", "small.txt"),
        R"({"name":"pipe","path":"<home>/pipe","size_bytes":0,"is_dir":false,"class":"irreplaceable"})",
    });
    const std::string movies_nodes = nodes({
        node("<home>/Movies", "a.mov", false, "irreplaceable", "Movies/a.mov"),
        node("<home>/Movies", "CacheClip", true, "regenerable", "Movies/CacheClip"),
    });
    const std::string outside = R"({"err":"o mapa só abre pastas dentro da sua pasta pessoal"})";
    const std::string missing = R"x({"err":"No such file or directory (os error 2)"})x";
    const std::string not_dir = R"x({"err":"Not a directory (os error 20)"})x";

    DriverOptions opt;
    opt.env = {"HOME=" + m.home.string()};
    opt.cwd = m.base.path();
    Driver d(opt);
    run_steps(
        d,
        {
            {R"({"cmd":"map_directory","args":{"limit":40}})", home_nodes},
            {R"({"cmd":"map_directory","args":{"path":null,"limit":40}})", home_nodes},
            {R"({"cmd":"map_directory","args":{"path":"<home>","limit":2}})",
             nodes({node("<home>", "big.bin", false, "irreplaceable", "big.bin"),
                    node("<home>", "Library", true, "irreplaceable", "Library")})},
            {R"({"cmd":"map_directory","args":{"path":"<home>","limit":0}})", R"({"ok":[]})"},
            // Reached through links or "..": mapped under the canonical path.
            {R"({"cmd":"map_directory","args":{"path":"<home>/movies-link","limit":40}})",
             movies_nodes},
            {R"({"cmd":"map_directory","args":{"path":"<base>/homelink/Movies/","limit":40}})",
             movies_nodes},
            {R"({"cmd":"map_directory","args":{"path":"<home>/Library/../Movies","limit":40}})",
             movies_nodes},
            {R"({"cmd":"map_directory","args":{"path":"home/./Movies","limit":40}})", movies_nodes},
            {R"({"cmd":"map_directory","args":{"path":"<home>/Library/Logs","limit":40}})",
             nodes({node("<home>/Library/Logs", "app.log", false, "regenerable",
                         "Library/Logs/app.log")})},
            // Outside the home folder.
            {R"({"cmd":"map_directory","args":{"path":"<home>/out","limit":40}})", outside},
            {R"({"cmd":"map_directory","args":{"path":"<base>/home1","limit":40}})", outside},
            {R"({"cmd":"map_directory","args":{"path":"home1","limit":40}})", outside},
            {R"({"cmd":"map_directory","args":{"path":"<home>/..","limit":40}})", outside},
            {R"({"cmd":"map_directory","args":{"path":"/","limit":40}})", outside},
            // The system's text comes before the containment test.
            {R"({"cmd":"map_directory","args":{"path":"<home>/missing","limit":40}})", missing},
            {R"({"cmd":"map_directory","args":{"path":"/sorvane-missing/x","limit":40}})", missing},
            {R"({"cmd":"map_directory","args":{"path":"","limit":40}})", missing},
            {R"({"cmd":"map_directory","args":{"path":"<home>/big.bin","limit":40}})", not_dir},
            {R"({"cmd":"map_directory","args":{"path":"<home>/pipe","limit":40}})", not_dir},
            // A name that is not UTF-8 is shown with U+FFFD.
            {R"({"cmd":"map_directory","args":{"path":"<home>/Library/odd","limit":40}})",
             R"({"ok":[{"name":"<odd>","path":"<home>/Library/odd/<odd>",)"
             R"("size_bytes":<n>,"is_dir":false,"class":"irreplaceable"}]})"},
            {R"({"cmd":"map_directory","args":{"path":"<home>/Movies\u0000/x","limit":40}})",
             R"({"err":"file name contained an unexpected NUL byte"})"},
        },
        m.vars);
    EXPECT_EQ(d.finish(), 0);
}

TEST(MapCommand, HomeFolderReachedThroughALink) {
    MapHome m;
    DriverOptions opt;
    opt.env = {"HOME=" + (m.base.path() / "homelink").string()};
    Driver d(opt);
    run_steps(d,
              {
                  {R"({"cmd":"map_directory","args":{"limit":1}})",
                   nodes({node("<home>", "big.bin", false, "irreplaceable", "big.bin")})},
                  {R"({"cmd":"map_directory","args":{"path":"<home>/Movies","limit":1}})",
                   nodes({node("<home>/Movies", "a.mov", false, "irreplaceable", "Movies/a.mov")})},
              },
              m.vars);
    EXPECT_EQ(d.finish(), 0);
}

// The map lists the folder it checked. While another thread keeps swapping a folder inside the
// home for a link to an outside folder and back, map calls for it are answered with its own
// entries, a refusal or an error, and never with the outside folder's entries.
TEST(MapCommand, AFolderSwappedForALinkIsNeverListedOutsideTheHome) {
    TempDir base;
    const fs::path home = base.path() / "home";
    const fs::path folder = home / "Projetos/Cliente";
    write_file(folder / "a.bin", 4096);
    write_file(base.path() / "outside/Cliente/secret.bin", 4096);
    const std::string parked = folder.string() + ".old";

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        while (!stop) {
            if (::rename(folder.c_str(), parked.c_str()) != 0) continue;
            ::symlink((base.path() / "outside/Cliente").c_str(), folder.c_str());
            ::unlink(folder.c_str());
            ::rename(parked.c_str(), folder.c_str());
        }
    });
    DriverOptions opt;
    opt.env = {"HOME=" + home.string()};
    Driver d(opt);
    const std::string line =
        json{{"cmd", "map_directory"}, {"args", {{"path", folder.string()}, {"limit", 40}}}}.dump();
    for (int i = 0; i < 1000; ++i) {
        d.send_line(line);
        const auto reply = d.read_line();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->find("secret.bin"), std::string::npos) << *reply;
    }
    stop = true;
    flipper.join();
    // The flipper stops with the folder back in place: the same command lists it (how often it
    // did meanwhile depends on the machine's load).
    d.send_line(line);
    const auto reply = d.read_line();
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->find("a.bin"), std::string::npos) << *reply;
    EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace sorvane_shell_test

// The window half end to end, under a (virtual) X display: one application is built with the
// test pages (tests/pages) and a test handler, the page's scenario (pages/app.js) runs through
// the real bridge, and the checks below read what the handler and the window recorded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sorvane_host/app.hpp"
#include "sorvane_host/args.hpp"

namespace host_test {
// Runs one scenario before any test. main starts a private Xvfb or uses an existing display, and
// points HOME and the XDG folders at a temporary directory. run_scenario then builds a real
// application whose page drives the bridge through handle. handle records commands, page reports
// and window states into the global observed, and ends the run on "done"; the TEST bodies only
// read observed afterwards, so their order does not matter. A loopback OutsideSite counts any
// request the page manages to send, and a --restart-check mode lets one test run this binary again
// as a child.
const sorvane_host::AssetTable& test_assets();
}

namespace {

using nlohmann::json;

// Filled by window_state() from the first visible top-level window; fields keep their defaults
// when there is no window, and icon and uri keep theirs when the window has no icon or no web view
// child.
struct WindowState {
    int count = 0;  // visible top-level windows
    std::string title;
    int width = 0, height = 0;
    int icon_width = 0, icon_height = 0;
    std::string uri;
};

// Written while run_scenario runs and only read by the TEST bodies after it returns.
struct Observed {
    std::string build_error;
    // When build() returned: whether the window was on the screen, and the colour (0xRRGGBB)
    // of its centre there, before the web engine has painted anything.
    bool mapped_at_build = false;
    std::uint32_t colour_at_build = 0;
    bool timed_out = false;
    int exit_code = -1;
    std::vector<std::string> commands;  // every name that reached the application's handler
    // Values the page sent with the "report" command, keyed by name; a later report under the same
    // name replaces the earlier one.
    std::map<std::string, json> reports;
    WindowState at_ready, at_done;
    // The thread that ran run_scenario and the thread that emitted "tick"; the event test requires
    // them to differ.
    std::thread::id main_thread, emit_thread;
};

// Globals because handle and the GLib timeout callbacks are plain functions with no user data;
// running_app is set only while the application exists.
Observed observed;
sorvane_host::Application* running_app = nullptr;

// An outside site on the loopback interface: it answers every request with a page and counts
// them. The page tries to reach it in every way; none of its requests may arrive.
class OutsideSite {
  public:
    OutsideSite() {
        // Binding to port 0 lets the kernel pick a free loopback port, read back with getsockname.
        // On any failure the constructor returns with port_ 0 and no serving thread.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OutsideSite() {
        // serve polls stop_ every 100 ms, so the join waits at most that long, plus up to 2 s when
        // a connection is pending.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int requests() const { return requests_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // A 100 ms poll timeout keeps the loop checking stop_ while no connection comes.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // The web engine may open a connection ahead of a navigation (a preconnect) and
            // then drop it when the navigation is refused: only a request counts.
            pollfd in{c, POLLIN, 0};
            char buf[4096];
            // Waits up to 2 s for request bytes; a connection that sends nothing in that time is
            // not counted.
            const auto n = ::poll(&in, 1, 2000) > 0 ? ::read(c, buf, sizeof buf) : 0;
            if (n > 0) {
                ++requests_;
                // Any bytes at all count as one request and get the same fixed HTTP/1.0 page; each
                // connection is read once and then closed.
                const std::string page = "<html><body>outside</body></html>";
                const std::string reply =
                    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\n\r\n" + page;
                [[maybe_unused]] auto w = ::write(c, reply.data(), reply.size());
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because serve increments it on its own thread while the main thread reads it.
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// outside points at run_scenario's local site only while that site exists; outside_requests keeps
// its count afterwards and stays -1 if build failed.
OutsideSite* outside = nullptr;
int outside_requests = -1;

std::vector<GtkWindow*> visible_toplevels() {
    std::vector<GtkWindow*> out;
    // The list is newly allocated but does not own the windows, so only the list is freed; hidden
    // windows and popups are left out.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_visible(GTK_WIDGET(w)))
            out.push_back(w);
    }
    g_list_free(all);
    return out;
}

WindowState window_state() {
    WindowState s;
    const auto windows = visible_toplevels();
    s.count = static_cast<int>(windows.size());
    if (windows.empty()) return s;
    // Only the first visible window is described; count tells whether there were others.
    GtkWindow* w = windows.front();
    s.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    // Reads the size GTK holds for the window; after the 400 x 300 request at "ready" the tests
    // expect the configured minimum here.
    gtk_window_get_size(w, &s.width, &s.height);
    if (GdkPixbuf* icon = gtk_window_get_icon(w)) {
        s.icon_width = gdk_pixbuf_get_width(icon);
        s.icon_height = gdk_pixbuf_get_height(icon);
    }
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
        s.uri = uri ? uri : "";
    }
    return s;
}

// The colour of the window's centre as the X server has it, 0xRRGGBB (0 when unreadable).
std::uint32_t centre_colour(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return 0;
    const int x = gdk_window_get_width(gdk) / 2, y = gdk_window_get_height(gdk) / 2;
    // Reads a single pixel back from the window; the pixbuf's first three bytes are its red, green
    // and blue.
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk, x, y, 1, 1);
    if (!pixel) return 0;
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    // Red 0x2a, green 0x3b and blue 0x4c pack to 0x2a3b4c, the configured background.
    const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    g_object_unref(pixel);
    return rgb;
}

// Bridge handler: returns true for each command it takes on, either answered at once or through a
// Call kept for later, and false for any other name, which the tests then see refused as "not
// found". Every name is recorded first, including those it refuses.
bool handle(sorvane_host::Call& call) {
    observed.commands.push_back(call.command);
    const std::string& name = call.command;
    if (name == "ready") {
        observed.at_ready = window_state();
        // Ask for a size below the minimum; the window must keep to its minimum.
        for (GtkWindow* w : visible_toplevels()) gtk_window_resize(w, 400, 300);
        call.respond.ok("null");
    } else if (name == "outside_url") {
        // outside is set for as long as the application runs, since the site is created before
        // build and cleared after reset.
        call.respond.ok(json(outside->url()).dump());
    } else if (name == "echo") {
        call.respond.ok(call.args.dump());
    } else if (name == "echo_deep") {
        // The member "deep" as an application's argument reader takes it.
        auto deep = sorvane_host::args::object(call, "deep");
        // The expected's error text goes back to the page unchanged, which is how "recursion limit
        // exceeded" reaches it.
        deep ? call.respond.ok(deep->dump()) : call.respond.err(deep.error());
    } else if (name == "echo_later") {
        // Emits and replies from a worker thread: both must reach the page on the main thread.
        auto shared = std::make_shared<sorvane_host::Call>(std::move(call));
        shared->runtime->spawn([shared] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            observed.emit_thread = std::this_thread::get_id();
            // n defaults to 0 when the page sent none, and the tick payload carries the same
            // value.
            shared->app->emit("tick", json{{"n", shared->args.value("n", 0)}}.dump());
            shared->respond.ok(shared->args.dump());
        });
    } else if (name == "report") {
        observed.reports[call.args.value("name", "")] = call.args.value("value", json());
        call.respond.ok("null");
    } else if (name == "done") {
        observed.at_done = window_state();
        call.respond.ok("null");
        // The exit comes 200 ms later through a GLib timeout, so the reply to "done" can still be
        // delivered before the loop stops.
        g_timeout_add(
            200,
            [](gpointer) -> gboolean {
                running_app->exit(0);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    } else if (name == "throws") {
        // The exception leaves handle; the tests expect the page to receive "command throws
        // failed: boom" and the scenario to go on.
        throw std::runtime_error("boom");
    } else if (name == "forbidden_command") {
        // A reply the page could see if the deny rule were passed over; the permission test
        // expects this name never to arrive here.
        call.respond.ok("\"reached\"");
    } else {
        return false;
    }
    return true;
}

// Builds and runs the application once on the main thread; the recorded thread id is what the
// worker's emit thread is compared against.
void run_scenario() {
    observed.main_thread = std::this_thread::get_id();
    sorvane_host::AppConfig config;
    config.product_name = "Host Test";
    config.version = "1.2.3";
    config.identifier = "org.example.hosttest";
    sorvane_host::WindowConfig window;
    window.title = "Janela de teste ção";
    window.width = 1180;
    window.height = 800;
    window.min_width = 980;
    window.min_height = 660;
    window.background_rgb = 0x2a3b4c;
    config.windows.push_back(window);
    // Denies every command matching forbidden_*, which covers forbidden_command.
    config.permissions.denied.push_back("forbidden_*");
    // Configures the updater plugin with an endpoint under the reserved .invalid domain; the
    // page's call to it must be refused as not allowed.
    config.plugins =
        json{{"updater", {{"endpoints", json::array({"https://example.invalid/u.json"})}}}};
    // A 32 x 32 RGBA icon is 32 * 32 * 4 = 4096 bytes, all 0x80 here.
    config.icon = sorvane_host::WindowIcon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
    config.assets = &host_test::test_assets();

    sorvane_host::Builder builder;
    builder.handler(handle);
    // The site lives on this stack frame, so it outlasts run() and the application's reset below.
    OutsideSite site;
    outside = &site;
    auto app = sorvane_host::build(std::move(builder), std::move(config));
    if (!app) {
        observed.build_error = app.error();
        outside = nullptr;
        return;
    }
    running_app = app->get();
    // Read right after build, before run() enters the main loop: the window must already be mapped
    // and showing background_rgb.
    if (const auto windows = visible_toplevels(); !windows.empty()) {
        GtkWidget* w = GTK_WIDGET(windows.front());
        observed.mapped_at_build = gtk_widget_get_mapped(w);
        observed.colour_at_build = centre_colour(w);
    }
    // After 60 s the application exits with 3 and timed_out is set, so a page that never sends
    // "done" fails the tests instead of hanging.
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            observed.timed_out = true;
            running_app->exit(3);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    observed.exit_code = (*app)->run();
    // The application is destroyed before outside is cleared and before site goes out of scope.
    app->reset();
    running_app = nullptr;
    outside_requests = site.requests();
    outside = nullptr;
}

bool reached(std::string_view name) {
    for (const auto& c : observed.commands)
        if (c == name) return true;
    return false;
}

json report(const std::string& name) {
    auto it = observed.reports.find(name);
    // A name the page never reported yields the string "<not reported>", so a missing report fails
    // with a readable value.
    return it == observed.reports.end() ? json("<not reported>") : it->second;
}

TEST(Window, TheScenarioRanToItsEnd) {
    EXPECT_EQ(observed.build_error, "");
    EXPECT_FALSE(observed.timed_out);
    EXPECT_EQ(observed.exit_code, 0);
    EXPECT_TRUE(reached("ready"));
    EXPECT_TRUE(reached("done"));
    EXPECT_EQ(report("error"), json("<not reported>"));
}

TEST(Window, OneWindowWithTheConfiguredTitleSizesAndIcon) {
    EXPECT_EQ(observed.at_ready.count, 1);
    EXPECT_EQ(observed.at_ready.title, "Janela de teste ção");
    EXPECT_EQ(observed.at_ready.width, 1180);
    EXPECT_EQ(observed.at_ready.height, 800);
    EXPECT_EQ(observed.at_ready.uri, "app://localhost/index.html");
    EXPECT_EQ(observed.at_ready.icon_width, 32);
    EXPECT_EQ(observed.at_ready.icon_height, 32);
    // Resized to 400 x 300 at "ready": held at the minimum.
    EXPECT_EQ(observed.at_done.width, 980);
    EXPECT_EQ(observed.at_done.height, 660);
}

TEST(Window, IsOnTheScreenInItsBackgroundColourBeforeTheWebEngineStarts) {
    EXPECT_TRUE(observed.mapped_at_build);
    EXPECT_EQ(observed.colour_at_build, 0x2a3b4cu) << std::hex << observed.colour_at_build;
}

TEST(Bridge, InvokeRoundTripsArgumentsAndReplies) {
    EXPECT_EQ(report("echo"),
              json({{"ok", {{"text", "ação ✓"}, {"n", 42}, {"list", {1, nullptr, true}}}}}));
    EXPECT_EQ(report("echo_no_args"), json({{"ok", json::object()}}));
}

TEST(Bridge, UnknownCommandsAreRefusedWithTheNotFoundText) {
    EXPECT_EQ(report("unknown"), json({{"err", "Command no_such_command not found"}}));
    EXPECT_TRUE(reached("no_such_command"));  // the handler was asked and said no
}

TEST(Bridge, AHandlerThatThrowsAnswersWithTheFailureAndTheAppGoesOn) {
    EXPECT_EQ(report("throws"), json({{"err", "command throws failed: boom"}}));
    EXPECT_TRUE(reached("done"));
}

TEST(Permissions, UpdateComponentAndUngrantedHostCommandsAreRefused) {
    EXPECT_EQ(report("updater"), json({{"err", "Command plugin:updater|check not allowed"}}));
    EXPECT_EQ(report("event_emit"), json({{"err", "Command plugin:event|emit not allowed"}}));
    EXPECT_EQ(report("denied"), json({{"err", "Command forbidden_command not allowed"}}));
    EXPECT_FALSE(reached("forbidden_command"));
    EXPECT_FALSE(reached("plugin:updater|check"));
}

TEST(Bridge, AssetsCarryNoCrossOriginHeader) {
    EXPECT_EQ(report("cors"), json(nullptr));
}

TEST(Bridge, MessagesThatCannotBeReadWholeAreRefused) {
    const json surrogate = report("lone_surrogate");
    ASSERT_TRUE(surrogate.is_object()) << surrogate.dump();
    EXPECT_THAT(surrogate.value("err", ""),
                ::testing::StartsWith("invalid message for command `echo`: "))
        << surrogate.dump();
    // These replies are three-element arrays: a number, false, and the error text.
    EXPECT_EQ(report("deep"), json::parse(R"([987653, false,
        "invalid args `deep` for command `echo_deep`: recursion limit exceeded"])"));
    // The name comes first: nothing of the arguments is refused for a name nobody answers.
    EXPECT_EQ(report("deep_unknown"),
              json::parse(R"([987655, false, "Command no_such_command not found"])"));
    EXPECT_EQ(report("no_command_name"),
              json::parse(R"([987654, false, "invalid message: no command name"])"));
}

TEST(Bridge, ModuleScriptsAndDynamicImportsLoadFromTheScheme) {
    EXPECT_EQ(report("lazy"), json("lazy module loaded"));
}

TEST(Bridge, EventsFromAWorkerThreadReachListenersUntilUnlisten) {
    const json event = report("event");
    EXPECT_EQ(event.value("later", json()), json({{"ok", {{"n", 1}}}}));
    const json got = event.value("got", json::array());
    ASSERT_EQ(got.size(), 1u) << event.dump();
    EXPECT_EQ(got[0].value("event", ""), "tick");
    EXPECT_EQ(got[0].value("payload", json()), json({{"n", 1}}));
    // The tick was emitted on the worker thread, yet reached the listener.
    EXPECT_NE(observed.emit_thread, observed.main_thread);
    // The second echo_later emitted again, after unlisten: nothing more arrived.
    EXPECT_EQ(report("after_unlisten"), json(1));
}

TEST(Isolation, TheMessageHandlerIsNotVisibleToThePageWorld) {
    EXPECT_EQ(report("main_world_handler"), json("undefined"));
}

TEST(Isolation, AFrameOfAnotherOriginCannotReachAnyCommand) {
    const json frame = report("frame");
    EXPECT_EQ(frame.value("bridge", ""), "undefined") << frame.dump();
    EXPECT_EQ(frame.value("handler", ""), "undefined") << frame.dump();
    EXPECT_EQ(frame.value("parentBridge", ""), "unreachable") << frame.dump();
    EXPECT_FALSE(frame.contains("parentDispatch")) << frame.dump();
    EXPECT_FALSE(frame.contains("timeout")) << frame.dump();
    EXPECT_FALSE(reached("from_frame"));
}

TEST(Navigation, OutsideAddressesAndNewWindowsAreRefused) {
    EXPECT_EQ(report("window_open"), json(true));
    EXPECT_EQ(report("navigation"), json("app://localhost/index.html"));
    EXPECT_EQ(observed.at_done.count, 1);
    EXPECT_EQ(observed.at_done.uri, "app://localhost/index.html");
    EXPECT_EQ(outside_requests, 0);
}

// `host_window_test --restart-check FILE`: builds an application without windows and restarts
// it. The restarted process (same arguments, told apart by the environment) writes the process
// ids before and after into FILE.
int restart_check(const char* file) {
    // In the restarted process the variable holds the parent's pid; it writes "parent child" pids
    // to the file and ends.
    if (const char* before = std::getenv("HOST_TEST_RESTARTED")) {
        std::ofstream(file) << before << ' ' << ::getpid() << '\n';
        return 0;
    }
    ::setenv("HOST_TEST_RESTARTED", std::to_string(::getpid()).c_str(), 1);
    sorvane_host::AppConfig config;
    config.version = "1.0.0";
    config.identifier = "org.example.hostrestart";
    config.assets = &host_test::test_assets();
    // A Builder with no handler and a config with no windows: only assets are given.
    auto app = sorvane_host::build(sorvane_host::Builder{}, std::move(config));
    if (!app) return 2;
    (*app)->restart();
    return 3;  // still here: the restart failed
}

TEST(Application, RestartStartsTheSameProgramAgainAsANewProcess) {
    const std::string file =
        std::filesystem::temp_directory_path() / ("host_restart_" + std::to_string(::getpid()));
    // argv[0] is a fixed name; the program comes from /proc/self/exe, so the child is this same
    // test binary in --restart-check mode.
    std::vector<std::string> args = {"host_window_test", "--restart-check", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The restarting process ends with status 0; the new one (same program, same arguments)
    // reports itself a little later.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    pid_t before = 0, after = 0;
    // Polls up to 200 times, 25 ms apart (about 5 s), until the restarted process has written both
    // pids.
    for (int i = 0; i < 200 && after == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream in(file);
        in >> before >> after;
    }
    // before must be the child spawned here, and after a different, new process.
    EXPECT_EQ(before, child);
    EXPECT_NE(after, 0);
    EXPECT_NE(after, child);
    std::filesystem::remove(file);
}

// A virtual X server of this test's own: Xvfb picks a free display number itself and writes it
// to a pipe when it accepts connections (-displayfd), so parallel runs do not collide.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        std::string xvfb;
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        // Walks PATH one entry at a time; end is the next ':' or the string's end, so the last
        // entry is tried too, and an empty entry gives "/Xvfb".
        for (std::size_t start = 0; start <= dirs.size();) {
            const auto end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = dirs.substr(start, end - start) + "/Xvfb";
            if (::access(candidate.c_str(), X_OK) == 0) {
                xvfb = candidate;
                break;
            }
            start = end + 1;
        }
        int fds[2];
        if (xvfb.empty() || ::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        // Screen 0 is 1600x1200 at 24-bit depth, large enough for the 1180 x 800 window; -nolisten
        // tcp keeps it off TCP.
        std::vector<std::string> args = {xvfb, "-displayfd",   fd,          "-screen",
                                         "0",  "1600x1200x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child closes the read end and sends stdout and stderr to /dev/null; it keeps the
        // write end, whose number is passed to -displayfd.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&pid_, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(fds[0]);
            return;
        }
        // Reads the display number up to its newline, waiting up to 20 s for each byte; because
        // the write end was closed here, an Xvfb that exits without writing gives end of file
        // rather than a hang.
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~VirtualDisplay() {
        // Stops only an Xvfb this object started, and reaps it.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace

int main(int argc, char** argv) {
    // Restart mode is handled first, without a display and without running the tests.
    if (argc >= 3 && std::string_view(argv[1]) == "--restart-check") return restart_check(argv[2]);
    VirtualDisplay xvfb;
    // A private Xvfb takes precedence, and WAYLAND_DISPLAY is unset so GTK uses that X display.
    // Failing that, an existing display is used; with neither, the run exits with 77, the status
    // Automake and Meson take as skipped.
    if (!xvfb.display().empty()) {
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    } else if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::puts("skipped: no Xvfb and no display");
        return 77;
    }
    // WebKit's data and caches go to a folder of this run.
    char pattern[] = "/tmp/host_window_test.XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place and creates the folder, so home points into
    // pattern.
    const char* home = ::mkdtemp(pattern);
    if (!home) return 1;
    const std::string base = home;
    for (const char* sub : {"data", "cache", "config"})
        std::filesystem::create_directories(base + "/" + sub);
    ::setenv("HOME", home, 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);

    // The scenario runs once, before gtest reads its flags, so every test reads the same recorded
    // run whatever filter is given.
    run_scenario();

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // The error_code form keeps a failed cleanup from throwing or changing the exit status.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return rc;
}

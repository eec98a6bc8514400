// Measures the start-up of a host window: time from process start to the window's first paint
// (visible), to the end of the page's load (ready) and, with the test pages, to the page's first
// script (the test pages call "ready" first thing); and the memory of the process and the web
// engine's helper processes: the sum of their peak resident sets (an upper bound, shared
// libraries count once per process) and the sum of their proportional sets at the end.
//
//   host_window_probe [--test-pages] [--hold MS]
//
// By default it runs the application's own start-up (the configuration, the dispatcher and the
// embedded page, exactly as `sorvane` starts); --test-pages shows the host's test pages instead,
// in a window of the application's size. --hold keeps the window open MS milliseconds after the
// load (e.g. for a screenshot). Run it under an X server, and under a session bus as a desktop
// user does (scripts/bench-window runs it so, several times).
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sorvane_host/app.hpp"
#include "startup.hpp"

namespace host_test {
const sorvane_host::AssetTable& test_assets();
}

namespace {

double first_script_ms = -1, load_finished_ms = -1, visible_ms = -1;
int hold_ms = 0;

// Milliseconds since this process was started by the kernel (start time from /proc, in clock
// ticks since boot, against CLOCK_BOOTTIME).
double ms_since_process_start() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: starttime
    const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - start_s) * 1000.0;
}

long status_kib(const std::string& pid, const char* key) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

int parent_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

bool descends_from(int pid, int ancestor) {
    for (int p = pid, guard = 0; p > 1 && guard < 64; ++guard) {
        if (p == ancestor) return true;
        p = parent_of(std::to_string(p));
    }
    return false;
}

// Peak resident set (VmHWM) of this process and every process below it, summed.
void print_memory() {
    long total = 0, total_pss = 0;
    const int self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!descends_from(std::stoi(pid), self)) continue;
        const long hwm = status_kib(pid, "VmHWM:");
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        const long pss = [&] {
            std::ifstream in("/proc/" + pid + "/smaps_rollup");
            std::string line;
            while (std::getline(in, line))
                if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
            return 0L;
        }();
        std::printf("process %s %s peak_rss_kib %ld pss_now_kib %ld\n", pid.c_str(), name.c_str(),
                    hwm, pss);
        total += hwm;
        total_pss += pss;
    }
    std::printf("peak_rss_tree_mib %.1f (sum of each process's peak)\npss_tree_mib %.1f (now)\n",
                total / 1024.0, total_pss / 1024.0);
}

// Reports and ends the process at once: nothing of the application's teardown is measured.
void finish() {
    print_memory();
    std::printf("visible_ms %.0f\n", visible_ms);
    if (first_script_ms >= 0) std::printf("first_script_ms %.0f\n", first_script_ms);
    std::printf("load_finished_ms %.0f\n", load_finished_ms);
    std::fflush(stdout);
    std::_Exit(0);
}

// The window's first paint after it is mapped: the moment it is visible on the screen.
gboolean on_window_draw(GtkWidget* window, cairo_t*, gpointer) {
    if (visible_ms < 0) {
        visible_ms = ms_since_process_start();
        std::printf("window_drawn_ms %.0f\n", visible_ms);
    }
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&on_window_draw),
                                         nullptr);
    return FALSE;
}

void on_load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED)
        std::printf("load_started_ms %.0f\n", ms_since_process_start());
    if (event == WEBKIT_LOAD_COMMITTED)
        std::printf("load_committed_ms %.0f\n", ms_since_process_start());
    if (event != WEBKIT_LOAD_FINISHED || load_finished_ms >= 0) return;
    load_finished_ms = ms_since_process_start();
    g_timeout_add(
        static_cast<guint>(hold_ms + 500),  // let the page's own work settle first
        [](gpointer) -> gboolean {
            finish();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Emission hooks see every window and web view the host creates, whenever it creates them.
gboolean on_map_event(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
    if (GTK_IS_WINDOW(widget) && visible_ms < 0) {
        std::printf("window_mapped_ms %.0f\n", ms_since_process_start());
        g_signal_connect_after(widget, "draw", G_CALLBACK(on_window_draw), nullptr);
    }
    return TRUE;
}

gboolean on_load_event(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    on_load_changed(static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1])));
    return TRUE;
}

void install_hooks() {
    g_type_class_ref(GTK_TYPE_WINDOW);
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_map_event,
                               nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_load_event, nullptr, nullptr);
}

// The host's test pages in a window of the application's size.
int run_test_pages() {
    sorvane_host::AppConfig config;
    config.product_name = "Probe";
    config.version = "0.0.0";
    config.identifier = "org.example.hostprobe";
    sorvane_host::WindowConfig window;
    window.title = "Probe";
    window.width = 1180;
    window.height = 800;
    window.min_width = 980;
    window.min_height = 660;
    config.windows.push_back(window);
    config.assets = &host_test::test_assets();
    sorvane_host::Builder builder;
    builder.handler([](sorvane_host::Call& call) {
        if (call.command == "ready" && first_script_ms < 0)
            first_script_ms = ms_since_process_start();
        if (call.command == "done") return false;  // keeps the test page from ending the run
        call.respond.ok(call.command == "echo" ? call.args.dump() : "null");
        return true;
    });
    auto built = sorvane_host::build(std::move(builder), std::move(config));
    if (!built) {
        std::fprintf(stderr, "probe: %s\n", built.error().c_str());
        return 1;
    }
    std::printf("built_ms %.0f\n", ms_since_process_start());
    return (*built)->run();
}

}  // namespace

int main(int argc, char** argv) {
    bool test_pages = false;
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0;
        if (std::strcmp(argv[i], "--test-pages") == 0) {
            test_pages = true;
        } else if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
            hold_ms = std::atoi(argv[++i]);
        } else {
            std::fprintf(help ? stdout : stderr,
                         "usage: host_window_probe [--test-pages] [--hold MS]\n");
            return help ? 0 : 2;
        }
    }
    std::printf("main_ms %.0f\n", ms_since_process_start());
    install_hooks();
    if (test_pages) return run_test_pages();
    return sorvane_app::run_window_app(sorvane_app::ShellOptions{});
}

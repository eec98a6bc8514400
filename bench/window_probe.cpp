// Measures a window of the host: time from process start to the page's first script (the test
// pages call "ready" first thing) and to the end of the page load, and the memory of the process
// and the web engine's helper processes: the sum of their peak resident sets (an upper bound,
// shared libraries count once per process) and the sum of their proportional sets at the end.
//
//   host_window_probe [--embedded] [--hold MS]
//
// --embedded shows the application's embedded page instead of the test pages (its first script
// cannot call back, so only the load time is measured); --hold keeps the window open MS
// milliseconds after the load (e.g. for a screenshot). Run it under xvfb-run.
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

namespace host_test {
const sorvane_host::AssetTable& test_assets();
}

namespace {

sorvane_host::Application* app = nullptr;
double first_script_ms = -1, load_finished_ms = -1;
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

void finish() {
    print_memory();
    std::printf("first_script_ms %.0f\nload_finished_ms %.0f\n", first_script_ms, load_finished_ms);
    std::fflush(stdout);
    app->exit(0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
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

}  // namespace

int main(int argc, char** argv) {
    std::printf("main_ms %.0f\n", ms_since_process_start());
    bool embedded = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--embedded") == 0) embedded = true;
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) hold_ms = std::atoi(argv[++i]);
    }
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
    config.assets =
        embedded ? static_cast<const sorvane_host::AssetProvider*>(&sorvane_host::embedded_assets())
                 : &host_test::test_assets();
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
    app = built->get();
    std::printf("built_ms %.0f\n", ms_since_process_start());
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child && WEBKIT_IS_WEB_VIEW(child))
            g_signal_connect(child, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    }
    g_list_free(all);
    return (*built)->run();
}

// sorvane-e2e: the application with the test-only automation hook, for the end-to-end tests of
// the real window (window_e2e/), driven by WebKitWebDriver. Never shipped: it lets a WebDriver
// client drive the window and so call every command.
//
//   SORVANE_E2E=1 sorvane-e2e [the test options of test_options.hpp] [--preload FILE]...
//                             [--version-from-bundle]
//
// It refuses to start unless SORVANE_E2E is 1 (--help and --version answer without it).
// --preload runs FILE's script in every page of the application before the page's own scripts
// (the tests' fake clock, say). With --update-executable, a restart after an installed update
// starts that path.
//
// --version-from-bundle: the running version (what `app_version` answers and what update
// checks compare with) is the CFBundleShortVersionString of the Info.plist of the bundle that
// holds the running executable, as a bundle's version reads on macOS. An update test lays out
// this same program in the installed and in the offered bundle; with this option the program
// started after the install tells by its version which of the two it came from.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "sorvane_host/automation.hpp"
#include "sorvane_host/process.hpp"
#include "startup.hpp"
#include "test_options.hpp"

namespace {

int usage(bool asked) {
    return sorvane_tools::usage(std::string("SORVANE_E2E=1 sorvane-e2e ") +
                                    sorvane_tools::kTestOptionsUsage +
                                    " [--preload ARQUIVO]... [--version-from-bundle]",
                                asked);
}

// The CFBundleShortVersionString of <bundle>/Contents/Info.plist for an executable
// <bundle>/Contents/MacOS/<name>; empty when there is none.
std::string bundle_version(const std::filesystem::path& executable) {
    std::ifstream in(executable.parent_path().parent_path() / "Info.plist", std::ios::binary);
    std::ostringstream plist;
    plist << in.rdbuf();
    static const std::regex entry(
        R"(<key>CFBundleShortVersionString</key>\s*<string>([^<]+)</string>)");
    const std::string text = plist.str();
    std::smatch found;
    return std::regex_search(text, found, entry) ? found[1].str() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    sorvane_app::ShellOptions options;
    sorvane_host::automation::Options automation;
    bool version_from_bundle = false;
    for (int i = 1; i < argc; ++i) {
        switch (sorvane_tools::read_test_option(argc, argv, i, options)) {
            case sorvane_tools::OptionRead::taken:
                continue;
            case sorvane_tools::OptionRead::bad:
                return usage(false);
            case sorvane_tools::OptionRead::help:
                return usage(true);
            case sorvane_tools::OptionRead::version:
                return sorvane_tools::version("sorvane-e2e");
            case sorvane_tools::OptionRead::unknown:
                break;
        }
        if (std::string_view(argv[i]) == "--version-from-bundle") {
            version_from_bundle = true;
            continue;
        }
        if (std::string_view(argv[i]) != "--preload" || i + 1 >= argc) return usage(false);
        std::ifstream in(argv[++i], std::ios::binary);
        std::ostringstream script;
        script << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "sorvane-e2e: não consegui ler %s\n", argv[i]);
            return 2;
        }
        automation.preload_scripts.push_back(script.str());
    }
    // Checked after the options, so that --help and --version answer without it.
    const char* gate = std::getenv("SORVANE_E2E");
    if (gate == nullptr || std::string_view(gate) != "1") {
        std::fprintf(stderr,
                     "sorvane-e2e: executável só para testes; defina SORVANE_E2E=1 para usá-lo\n");
        return 2;
    }
    if (version_from_bundle) {
        auto exe = options.update.executable.empty() ? sorvane_host::process::running_executable()
                                                     : options.update.executable;
        if (exe) options.update.version = bundle_version(*exe);
        if (options.update.version.empty()) {
            std::fprintf(stderr, "sorvane-e2e: não achei a versão do pacote de %s\n",
                         exe ? exe->c_str() : exe.error().c_str());
            return 2;
        }
    }
    automation.executable = options.update.executable;
    return sorvane_app::run_window_app(std::move(options), [&](sorvane_host::Builder& builder) {
        sorvane_host::automation::install(builder, std::move(automation));
    });
}

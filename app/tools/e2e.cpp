// sorvane-e2e: the application with the test-only automation hook, for the end-to-end tests of
// the real window (window_e2e/), driven by WebKitWebDriver. Never shipped: it lets a WebDriver
// client drive the window and so call every command.
//
//   SORVANE_E2E=1 sorvane-e2e [the test options of test_options.hpp] [--preload FILE]...
//
// It refuses to start unless SORVANE_E2E is 1. --preload runs FILE's script in every page of
// the application before the page's own scripts (the tests' fake clock, say). With
// --update-executable, a restart after an installed update starts that path.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "sorvane_host/automation.hpp"
#include "startup.hpp"
#include "test_options.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "uso: SORVANE_E2E=1 sorvane-e2e %s [--preload ARQUIVO]...\n",
                 sorvane_tools::kTestOptionsUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* gate = std::getenv("SORVANE_E2E");
    if (gate == nullptr || std::string_view(gate) != "1") {
        std::fprintf(stderr,
                     "sorvane-e2e: executável só para testes; defina SORVANE_E2E=1 para usá-lo\n");
        return 2;
    }
    sorvane_app::ShellOptions options;
    sorvane_host::automation::Options automation;
    for (int i = 1; i < argc; ++i) {
        switch (sorvane_tools::read_test_option(argc, argv, i, options)) {
            case sorvane_tools::OptionRead::taken:
                continue;
            case sorvane_tools::OptionRead::bad:
                return usage();
            case sorvane_tools::OptionRead::unknown:
                break;
        }
        if (std::string_view(argv[i]) != "--preload" || i + 1 >= argc) return usage();
        std::ifstream in(argv[++i], std::ios::binary);
        std::ostringstream script;
        script << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "sorvane-e2e: não consegui ler %s\n", argv[i]);
            return 2;
        }
        automation.preload_scripts.push_back(script.str());
    }
    automation.executable = options.update.executable;
    return sorvane_app::run_window_app(std::move(options), [&](sorvane_host::Builder& builder) {
        sorvane_host::automation::install(builder, std::move(automation));
    });
}

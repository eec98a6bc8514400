// The desktop application's entry: the start-up with the application's own options (it has no
// test options). Asked for its usage or version it answers without opening a window; any other
// argument is refused, so that a mistyped option does not open the window either; only the
// process serial number that the Finder's launcher may add is passed over.
#include <cstdio>
#include <string_view>

#include "config.hpp"
#include "options.hpp"
#include "startup.hpp"

namespace {

// The usage: on standard output with status 0 when asked for, else on standard error with 2.
int usage(bool asked) {
    std::fprintf(asked ? stdout : stderr,
                 "uso: sorvane [--help | --version]\n"
                 "Abre a janela do Sorvane, que encontra e libera com segurança o espaço em "
                 "disco (precisa de uma tela).\n"
                 "  --help     mostra esta ajuda e sai\n"
                 "  --version  mostra a versão e sai\n");
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace config = sorvane_app::config;
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (!sorvane_app::is_launcher_argument(arg)) {
            std::fprintf(stderr, "sorvane: opção desconhecida: %s\n", argv[i]);
            return usage(false);
        }
    }
    if (help) return usage(true);
    if (version) {
        std::printf("%.*s %.*s\n", static_cast<int>(config::kProductName.size()),
                    config::kProductName.data(), static_cast<int>(config::kVersion.size()),
                    config::kVersion.data());
        return 0;
    }
    return sorvane_app::run_window_app(sorvane_app::ShellOptions{});
}

/*
 * Reads the test-only options that the headless and e2e tools share into a ShellOptions, and
 * prints their usage and version lines. The caller's argument loop passes its index by reference:
 * read_test_option consumes one option and, for the value options, the value after it too. The
 * result tells the caller whether to continue, print usage or version, or report an error.
 */
#include "test_options.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config.hpp"

namespace sorvane_tools {

OptionRead read_test_option(int argc, char** argv, int& i, sorvane_app::ShellOptions& options) {
    const std::string_view a = argv[i];
    auto& update = options.update;
    // As the application does (an e2e window in a bundle is opened by the system's launcher).
    if (sorvane_app::is_launcher_argument(a)) return OptionRead::taken;
    if (a == "--help" || a == "-h") return OptionRead::help;
    if (a == "--version") return OptionRead::version;
    const bool known = a == "--plutil" || a == "--pgrep" || a == "--opener" ||
                       a == "--update-endpoint" || a == "--update-pubkey" || a == "--update-ca" ||
                       a == "--update-executable" || a == "--update-timeout" ||
                       a == "--update-deadline";
    if (!known) return OptionRead::unknown;
    // A value option given as the last argument is reported bad, and i stays on it.
    if (i + 1 >= argc) return OptionRead::bad;
    // Advancing here means the caller's loop skips the value it just read.
    const char* value = argv[++i];
    if (a == "--plutil") {
        options.plutil = value;
    } else if (a == "--pgrep") {
        options.pgrep = value;
    } else if (a == "--opener") {
        options.opener = value;
    } else if (a == "--update-endpoint") {
        update.endpoint = value;
    } else if (a == "--update-pubkey") {
        update.pubkey = value;
    } else if (a == "--update-ca") {
        update.ca_file = value;
    } else if (a == "--update-executable") {
        update.executable = value;
    } else {
        // strtol reads only leading digits, so "5s" gives 5. Text with no leading digits, such as
        // "abc", gives 0, which the next check rejects like "0".
        const long secs = std::strtol(value, nullptr, 10);
        if (secs <= 0) return OptionRead::bad;
        (a == "--update-timeout" ? update.timeout : update.deadline) = std::chrono::seconds(secs);
    }
    return OptionRead::taken;
}

int usage(std::string_view line, bool asked) {
    // The %.*s format is used because a string_view need not end in a null character.
    std::fprintf(asked ? stdout : stderr, "uso: %.*s\n", static_cast<int>(line.size()),
                 line.data());
    return asked ? 0 : 2;
}

int version(std::string_view program) {
    const std::string_view v = sorvane_app::config::kVersion;
    std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
                static_cast<int>(v.size()), v.data());
    return 0;
}

}  // namespace sorvane_tools

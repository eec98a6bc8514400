// The test-only options that sorvane-headless and sorvane-e2e share (the application has none):
//   --plutil PATH, --pgrep PATH, --opener PATH    replace the external programs
//   --update-endpoint URL                         the release manifest's address
//   --update-pubkey BASE64                        the minisign public-key file's Base64
//   --update-ca FILE                              PEM authorities trusted instead of the system's
//   --update-executable PATH                      taken as the running executable (bundle check,
//                                                 install and restart act on it)
//   --update-timeout SECONDS                      connect and stall limits of update requests,
//                                                 and the download's low-speed window (less
//                                                 than 1 KiB within it cuts the download)
//   --update-deadline SECONDS                     a check's deadline (a download has none)
// and the usual two: --help (or -h) and --version. The launcher's "-psn_..." argument is passed
// over, as the application passes it over.
#pragma once

#include <string_view>

#include "options.hpp"

namespace sorvane_tools {

enum class OptionRead { taken, unknown, bad, help, version };

// Reads the option at argv[i] (and its value, advancing i past it) into `options`. `unknown`:
// argv[i] is none of the shared options; `bad`: its value is missing or unusable; `help` and
// `version`: the program is asked for its usage or its version.
OptionRead read_test_option(int argc, char** argv, int& i, sorvane_app::ShellOptions& options);

// The shared options as the usage line lists them.
inline constexpr const char* kTestOptionsUsage =
    "[--plutil CAMINHO] [--pgrep CAMINHO] [--opener CAMINHO] [--update-endpoint URL] "
    "[--update-pubkey BASE64] [--update-ca ARQUIVO] [--update-executable CAMINHO] "
    "[--update-timeout SEGUNDOS] [--update-deadline SEGUNDOS]";

// Prints "uso: " and `line`: on standard output when `asked` (--help) and returns 0, else on
// standard error and returns 2.
int usage(std::string_view line, bool asked);

// Prints `program` and the application's version, and returns 0.
int version(std::string_view program);

}  // namespace sorvane_tools

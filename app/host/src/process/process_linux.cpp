// The running executable, the process's arguments and the start of a new instance, on Linux.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "sorvane_host/process.hpp"
#include "sorvane_value_text/value_text.hpp"

// Declared here so the new instance is started with this process's environment.
extern char** environ;

namespace sorvane_host::process {

// Reads the /proc/self/exe link, which the kernel resolves to the binary this process runs from; a
// failure is reported with the system's text for the error code.
std::expected<std::filesystem::path, std::string> running_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected("cannot read the path of the running executable: " +
                               sorvane_value_text::os_error(ec.value()));
    return p;
}

std::vector<std::string> arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Reads the whole file as bytes: each argument is followed by a NUL, with argv[0] first.
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Example: "app\0--x\0" gives "app" (end 3), then "--x" (end 7), then start 8 equals the size
    // and the loop ends, so a trailing NUL adds no empty argument; a last argument without a NUL
    // takes the rest.
    for (std::size_t start = 0; start < raw.size();) {
        const auto end = raw.find('\0', start);
        args.push_back(
            raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Dropping argv[0] leaves just the arguments that relaunch appends after the executable.
    if (!args.empty()) args.erase(args.begin());  // the program's name
    return args;
}

std::expected<void, std::string> relaunch(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {executable.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into argv_s, which is not changed afterwards and lives past the
    // posix_spawn call.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: the new instance outlives this process and its terminal group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno; the child is never waited
    // for.
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return std::unexpected("cannot start " + executable.string() + ": " +
                               sorvane_value_text::os_error(rc));
    return {};
}

}  // namespace sorvane_host::process

// The running executable, the process's arguments and the start of a new instance, on macOS:
// a bundle is started through the system's application opener as a new instance.
#include <crt_externs.h>
#include <mach-o/dyld.h>
#include <spawn.h>

#include <cerrno>

#include "sorvane_host/process.hpp"
#include "sorvane_value_text/value_text.hpp"

// Passed to posix_spawn so the new instance gets this process's environment.
extern char** environ;

namespace sorvane_host::process {

std::expected<std::filesystem::path, std::string> running_executable() {
    uint32_t size = 0;
    // A call with size 0 fails but stores the size the path needs.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0)
        return std::unexpected(std::string("cannot read the path of the running executable"));
    // The buffer may hold NULs after the path; trimming at the first one keeps only the path.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return std::filesystem::path(buf);
}

std::vector<std::string> arguments() {
    const int argc = *_NSGetArgc();
    char** argv = *_NSGetArgv();
    std::vector<std::string> args;
    // Index 0 is the program's name, so only the arguments proper are returned.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::expected<void, std::string> relaunch(const std::filesystem::path& executable,
                                          const std::vector<std::string>& args) {
    const auto macos = executable.parent_path();
    // Example: /Applications/X.app/Contents/MacOS/X gives macos =
    // /Applications/X.app/Contents/MacOS and bundle = /Applications/X.app.
    const auto bundle = macos.parent_path().parent_path();
    std::vector<std::string> argv_s;
    if (macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents" &&
        bundle.extension() == ".app") {
        // -n starts a new instance even while one runs; the words after --args are handed to the
        // application.
        argv_s = {"/usr/bin/open", "-n", bundle.string(), "--args"};
    } else {
        argv_s = {executable.string()};
    }
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // argv[0] is an absolute path here, which posix_spawn needs because it does not search PATH.
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return std::unexpected("cannot start " + argv_s[0] + ": " +
                               sorvane_value_text::os_error(rc));
    return {};
}

}  // namespace sorvane_host::process

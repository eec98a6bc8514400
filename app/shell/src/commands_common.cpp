// Helpers shared by the command bodies: home folder, replies, starting a program.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

#include "commands.hpp"
#include "sorvane_core/os_error.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

extern char** environ;

namespace sorvane_app {

std::optional<sorvane_core::Env> env_or_refuse(sorvane_host::Call& call) {
    auto env = sorvane_core::Env::system();
    if (!env) call.respond.err(kNoHome);
    return env;
}

void reply_json(sorvane_host::Call& call, const sorvane_core::Json& value) {
    std::string text;
    try {
        text = value.dump(-1, ' ', false, sorvane_core::Json::error_handler_t::strict);
    } catch (const sorvane_core::Json::exception&) {
        call.respond.err(std::string("JSON error: ") + sorvane_core::kInvalidUtf8Path);
        return;
    }
    call.respond.ok(std::move(text));
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                std::string_view argument) {
    // A C argument ends at the first NUL: refuse rather than pass on a shortened one. A program
    // path holding one gets the core's text for such paths; an argument holding one is one
    // the system cannot take, refused as the system refuses an invalid argument.
    if (sorvane_core::paths::has_nul(program.native()))
        return std::unexpected(std::string(sorvane_core::paths::kNulByte));
    if (sorvane_core::paths::has_nul(argument))
        return std::unexpected(sorvane_core::OsError{EINVAL}.text());
    std::string prog = program.native();
    std::string arg(argument);
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return std::unexpected(sorvane_core::OsError{rc}.text());
    // Not waited for here; a thread of its own reaps it so that no zombie remains.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace sorvane_app

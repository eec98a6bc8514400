#include "sorvane_core/procs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace sorvane_core::procs {
namespace {

// RAII for the spawn file actions.
class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

}  // namespace

bool is_running(std::string_view name, const std::filesystem::path& pgrep) {
    // An argument holding a NUL byte cannot be passed to a program: the probe cannot start.
    if (name.find('\0') != std::string_view::npos ||
        pgrep.native().find('\0') != std::string::npos) {
        return false;
    }
    FileActions fa;
    if (!fa.ok()) return false;
    if (::posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0) != 0) {
        return false;
    }
    std::string prog = pgrep.native();
    std::string flag = "-fi";
    std::string arg(name);
    char* argv[] = {prog.data(), flag.data(), arg.data(), nullptr};

    pid_t pid = 0;
    if (::posix_spawn(&pid, prog.c_str(), fa.get(), nullptr, argv, environ) != 0) return false;

    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace sorvane_core::procs

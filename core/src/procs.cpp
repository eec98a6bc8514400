#include "sorvane_core/procs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include "file_system.hpp"
#include "sorvane_core/paths.hpp"

extern char** environ;

namespace sorvane_core::procs {
namespace {

using detail::Fd;

// The spawn file actions; any step that fails leaves them not ok.
class FileActions {
  public:
    FileActions() { initialised_ = ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (initialised_) ::posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }
    void open(int fd, const char* path, int flags) {
        ok_ = ok_ && ::posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0) == 0;
    }
    void dup2(int from, int to) {
        ok_ = ok_ && ::posix_spawn_file_actions_adddup2(&fa_, from, to) == 0;
    }

  private:
    posix_spawn_file_actions_t fa_{};
    bool initialised_ = false;
    bool ok_ = false;
};

// Pipes are created and handed to a child under this lock, so that a child started by another
// thread never inherits the write end of our pipe (which would keep our read from seeing its
// end): between pipe() and the close-on-exec flags a concurrent start would pass it on. Only
// the start is serialised.
std::mutex g_spawn_lock;

// Waits for the child; true when it exited with status 0.
bool wait_ok(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<Outcome> run(const std::vector<std::string>& args, Streams streams) {
    if (args.empty()) return std::nullopt;
    for (const auto& a : args) {
        if (paths::has_nul(a)) return std::nullopt;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Fd rd;
    pid_t pid = -1;
    {
        std::lock_guard lock(g_spawn_lock);
        Fd wr;
        if (streams.capture_output) {
            int p[2];
            if (::pipe(p) != 0) return std::nullopt;
            rd = Fd(p[0]);
            wr = Fd(p[1]);
            ::fcntl(p[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(p[1], F_SETFD, FD_CLOEXEC);
        }
        FileActions fa;
        if (streams.null_input) fa.open(0, "/dev/null", O_RDONLY);
        if (streams.capture_output) {
            fa.dup2(wr.get(), 1);
        } else {
            fa.open(1, "/dev/null", O_WRONLY);
        }
        fa.open(2, "/dev/null", O_WRONLY);
        if (!fa.ok()) return std::nullopt;
        if (::posix_spawn(&pid, argv[0], fa.get(), nullptr, argv.data(), environ) != 0) {
            return std::nullopt;
        }
    }

    Outcome out;
    if (streams.capture_output) {
        std::array<char, 16384> buf{};
        for (;;) {
            ssize_t n = ::read(rd.get(), buf.data(), buf.size());
            if (n > 0) {
                if (out.output.size() + static_cast<std::size_t>(n) > kMaxCapturedOutput) {
                    // Past any sane answer: the child is stopped and counts as failed.
                    ::kill(pid, SIGKILL);
                    rd.reset();
                    wait_ok(pid);
                    out.output.clear();
                    return out;
                }
                out.output.append(buf.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        rd.reset();
    }
    out.exited_ok = wait_ok(pid);
    return out;
}

bool is_running(std::string_view name, const std::filesystem::path& pgrep) {
    auto r = run({pgrep.native(), "-fi", std::string(name)});
    return r && r->exited_ok;
}

}  // namespace sorvane_core::procs

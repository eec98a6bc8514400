// sorvane-bench-naive PATH: the reference the folder map is measured against: a plain parallel
// tree walk as anyone would first write it, with the same number of threads as the core's pool.
//
// The threads share one stack of folder paths under a mutex. Each takes a folder, opens it by
// its full path with opendir, reads it with readdir, sizes every regular file with fstatat
// relative to the open folder (the listing's type spares the call for folders and for what adds
// nothing, as the core does) and pushes the subfolders' paths. It prints the allocated size as
// "<KiB> KiB", the same figure as the core's dir_size, so the runner can check they agree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

class Walk {
  public:
    explicit Walk(std::string root) { stack_.push_back(std::move(root)); }

    void worker() {
        std::uint64_t sum = 0;
        std::vector<std::string> found;
        for (;;) {
            std::string dir;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !stack_.empty() || busy_ == 0; });
                if (stack_.empty()) break;  // nothing left and nobody can add more
                dir = std::move(stack_.back());
                stack_.pop_back();
                ++busy_;
            }
            found.clear();
            sum += read(dir, found);
            {
                std::lock_guard lock(mutex_);
                for (auto& f : found) stack_.push_back(std::move(f));
                --busy_;
            }
            cv_.notify_all();
        }
        std::lock_guard lock(mutex_);
        total_ += sum;
    }

    std::uint64_t total() const { return total_; }

  private:
    static std::uint64_t read(const std::string& path, std::vector<std::string>& subdirs) {
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) return 0;
        const int fd = ::dirfd(d);
        std::uint64_t sum = 0;
        while (const dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            if (e->d_type == DT_DIR) {
                subdirs.push_back(path + "/" + n);
                continue;
            }
            if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                sum += 512u * static_cast<std::uint64_t>(st.st_blocks);
            } else if (S_ISDIR(st.st_mode)) {
                subdirs.push_back(path + "/" + n);
            }
        }
        ::closedir(d);
        return sum;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> stack_;
    int busy_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::printf("usage: sorvane-bench-naive PATH\n");
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: sorvane-bench-naive PATH\n");
        return 2;
    }
    Walk walk(argv[1]);
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([&] { walk.worker(); });
    for (auto& t : threads) t.join();
    std::printf("%" PRIu64 " KiB\n", walk.total() / 1024);
    return 0;
}

// sorvane-gen-chain DEPTH OUT: writes a home folder whose Trash holds one folder chain DEPTH
// levels deep with a small file at its bottom (OUT/.Trash/chain/d/d/.../d/bottom), for timing
// scans of folders whose paths pass the system's path limit many times over.
//
// Each level is created relative to the one above it (mkdirat + openat), so making the chain
// costs one step per level whatever its depth. A marker file records the depth; a run over a
// complete chain of the same depth does nothing. Only a tree this program made (it has the
// marker) or an empty folder is replaced; the old chain is removed level by level.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".sorvane-gen-chain";
constexpr const char* kLevel = "d";

int fail(const char* what) {
    std::fprintf(stderr, "sorvane-gen-chain: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// Removes OUT/.Trash/chain and everything in it without ever passing a long path to the system:
// down the chain by openat to its bottom, then back up through ".." removing one level per step
// (the chain is this program's own, so ".." leads where it came from). Two handles at a time.
bool remove_chain(const fs::path& trash) {
    int fd = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    unsigned long levels = 0;
    const char* name = "chain";
    for (;;) {
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        ::close(fd);
        fd = next;
        ++levels;
        name = kLevel;
    }
    ::unlinkat(fd, "bottom", 0);
    bool ok = true;
    for (; levels > 0; --levels) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) return false;
        fd = up;
        ::unlinkat(fd, "bottom", 0);
        if (::unlinkat(fd, levels == 1 ? "chain" : kLevel, AT_REMOVEDIR) != 0) ok = false;
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::printf("usage: sorvane-gen-chain DEPTH OUT\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: sorvane-gen-chain DEPTH OUT\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long depth = std::strtoul(argv[1], &end, 10);
    if (end == nullptr || *end != '\0' || depth == 0) {
        std::fprintf(stderr, "sorvane-gen-chain: DEPTH must be a positive number\n");
        return 2;
    }
    const fs::path out = argv[2];
    const std::string params = "depth=" + std::to_string(depth) + "\n";
    {
        std::ifstream in(out / kMarker);
        std::string line;
        if (in && std::getline(in, line) && line + "\n" == params) {
            std::printf("%s: already generated (%s)\n", out.c_str(), line.c_str());
            return 0;
        }
    }
    std::error_code ec;
    if (fs::exists(out, ec) && !fs::exists(out / kMarker, ec) && !fs::is_empty(out, ec)) {
        std::fprintf(stderr, "%s exists and was not made by sorvane-gen-chain; not touching it\n",
                     out.c_str());
        return 1;
    }
    fs::remove(out / kMarker, ec);
    const fs::path trash = out / ".Trash";
    // Removing the old chain with a long path would fail: it goes level by level.
    if (!remove_chain(trash)) return fail("removing the old chain");
    fs::create_directories(trash, ec);
    if (ec) return fail("creating the Trash");

    const auto t0 = std::chrono::steady_clock::now();
    int at = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return fail("opening the Trash");
    const char* name = "chain";
    for (unsigned long level = 0; level < depth; ++level) {
        if (::mkdirat(at, name, 0755) != 0) return fail("mkdirat");
        const int next = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail("openat");
        ::close(at);
        at = next;
        name = kLevel;
    }
    const int f = ::openat(at, "bottom", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f < 0 || ::write(f, "sorvane", 7) != 7 || ::fsync(f) != 0) return fail("writing the file");
    ::close(f);
    ::close(at);
    std::ofstream(out / kMarker) << params;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: a Trash chain %lu levels deep, made in %.1f s\n", out.c_str(), depth, secs);
    return 0;
}

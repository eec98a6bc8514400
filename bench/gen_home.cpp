// sorvane-gen-home: writes a synthetic home folder shaped like a creative user's Mac home
// (app caches, logs, Final Cut bundles with render files, a photo library, music projects,
// documents, downloads, the Trash, code projects with node_modules and .git) for benchmarks.
//
// The tree is a pure function of the parameters: the same parameters always give the same
// paths and sizes. Files hold real data, so they own real blocks. A marker file written last
// records the parameters; a run with the same parameters over a complete tree does nothing.
//
// Usage: sorvane-gen-home [--files N] [--seed S] [OUT]   (OUT defaults to bench/out/home)
//
// While it writes, it shows how many files are done on standard error (standard output carries
// only the closing line).
#include <fcntl.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarker = ".sorvane-gen-home";
constexpr int kFormat = 1;  // bump when the layout changes, so old trees are rebuilt

// splitmix64: small, fast and fully deterministic across platforms.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    std::uint64_t range(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
};

struct File {
    std::string path;  // relative to the output folder
    std::uint32_t size;
};

class Plan {
  public:
    explicit Plan(std::uint64_t seed) : rng_{seed} {}

    std::vector<std::string> dirs;
    std::vector<File> files;
    Rng rng_;

    void dir(const std::string& d) { dirs.push_back(d); }
    void file(const std::string& p, std::uint32_t size) { files.push_back({p, size}); }

    // Mostly small files (a few hundred bytes to a few KB), as caches and sources are.
    std::uint32_t small() {
        const auto r = rng_.below(100);
        if (r < 55) return static_cast<std::uint32_t>(rng_.range(100, 1'500));
        if (r < 95) return static_cast<std::uint32_t>(rng_.range(1'500, 6'000));
        return static_cast<std::uint32_t>(rng_.range(6'000, 24'000));
    }
    std::uint32_t large() { return static_cast<std::uint32_t>(rng_.range(128'000, 2'000'000)); }

    std::string hex(unsigned digits) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string s;
        for (unsigned i = 0; i < digits; ++i) s += kHex[rng_.below(16)];
        return s;
    }

    // Spreads n files over a tree below `base`: each folder takes up to `per_dir` files and
    // has up to `fanout` subfolders named by `sub`, filled breadth first, so the depth grows
    // with n. About `large_permille` of the files per thousand are large.
    template <class SubName, class FileName>
    void spray(const std::string& base, std::uint64_t n, unsigned per_dir, unsigned fanout,
               SubName sub, FileName name, unsigned large_permille = 0) {
        std::vector<std::string> queue{base};
        std::size_t head = 0;
        while (n > 0 && head < queue.size()) {
            const std::string d = queue[head++];
            dir(d);  // only folders that receive files are made
            const auto here =
                std::min<std::uint64_t>(n, rng_.range(std::max(1u, per_dir / 2), per_dir));
            for (std::uint64_t i = 0; i < here; ++i) {
                const std::uint32_t size = rng_.below(1000) < large_permille ? large() : small();
                file(d + "/" + name(i), size);
            }
            n -= here;
            for (unsigned c = 0; c < fanout && n > 0; ++c) queue.push_back(d + "/" + sub(c));
        }
    }
};

std::string num(std::uint64_t v) {
    return std::to_string(v);
}

// The apps whose caches, logs and data fill Library.
constexpr const char* kApps[] = {
    "com.apple.Safari",
    "com.google.Chrome",
    "com.spotify.client",
    "com.adobe.Photoshop",
    "com.adobe.Premiere",
    "com.adobe.AfterEffects",
    "com.apple.FinalCut",
    "com.apple.logic10",
    "com.blackmagic.DaVinci",
    "com.figma.Desktop",
    "com.microsoft.VSCode",
    "com.apple.Music",
    "com.apple.Photos",
    "com.tinyspeck.slack",
    "com.hnc.Discord",
    "org.mozilla.firefox",
    "com.apple.dt.Xcode",
    "com.capture1.CaptureOne",
    "com.ableton.live",
    "com.native-instruments",
    "com.avid.ProTools",
    "com.maxon.cinema4d",
    "org.blenderfoundation",
    "com.sketch.app",
    "com.apple.mail",
    "com.dropbox.client",
    "com.getdropbox.helper",
    "com.microsoft.teams",
    "us.zoom.xos",
    "com.apple.bird",
    "com.apple.iCloud",
    "com.apple.WebKit",
    "com.apple.akd",
    "com.apple.nsurlsessiond",
    "Homebrew",
    "pip",
    "yarn",
    "node-gyp",
    "CocoaPods",
    "com.apple.helpd",
};

// A share of the total count of files, in thousandths.
std::uint64_t share(std::uint64_t total, unsigned permille) {
    return total * permille / 1000;
}

constexpr std::size_t kAppCount = std::size(kApps);

// Library/Caches: many app caches, the widest folder of a real home.
void build_caches(Plan& p, std::uint64_t total) {
    auto& r = p.rng_;
    const std::uint64_t caches = share(total, 280);
    for (std::size_t a = 0; a < kAppCount; ++a) {
        const std::string base = std::string("Library/Caches/") + kApps[a];
        const std::uint64_t n = caches / kAppCount;
        p.dir(base);
        p.file(base + "/Cache.db", static_cast<std::uint32_t>(r.range(40'000, 400'000)));
        p.spray(
            base + "/fsCachedData", n, 60, 16, [&](unsigned c) { return p.hex(2) + num(c); },
            [&](std::uint64_t) { return p.hex(8) + "-" + p.hex(4); }, 1);
    }
}

// Library/Logs and Library/Application Support.
void build_library(Plan& p, std::uint64_t total) {
    for (unsigned a = 0; a < 24; ++a) {
        p.spray(
            "Library/Logs/" + std::string(kApps[a % kAppCount]), share(total, 20) / 24, 40, 3,
            [](unsigned c) { return "archive-" + num(c); },
            [](std::uint64_t i) { return "log-" + num(i) + ".log"; }, 2);
    }
    for (unsigned a = 0; a < 30; ++a) {
        p.spray(
            "Library/Application Support/" + std::string(kApps[(a * 7) % kAppCount]),
            share(total, 80) / 30, 25, 5, [](unsigned c) { return "data" + num(c); },
            [&](std::uint64_t i) { return "item-" + num(i) + "." + (i % 3 ? "plist" : "json"); });
    }
    for (unsigned a = 0; a < 20; ++a) {
        p.spray(
            "Library/Containers/" + std::string(kApps[(a * 3) % kAppCount]) +
                "/Data/Library/Caches",
            share(total, 60) / 20, 30, 6, [](unsigned c) { return "c" + num(c); },
            [&](std::uint64_t) { return p.hex(12); });
    }
}

// Movies: Final Cut libraries with render and transcoded media inside the bundle.
void build_movies(Plan& p, std::uint64_t total) {
    auto& r = p.rng_;
    for (unsigned b = 0; b < 6; ++b) {
        const std::string lib = "Movies/Projeto " + num(b + 1) + ".fcpbundle";
        p.dir(lib);
        p.file(lib + "/CurrentVersion.flexolibrary", 120'000);
        for (unsigned e = 0; e < 4; ++e) {
            const std::string ev = lib + "/Evento " + num(e + 1);
            p.file(ev + "/CurrentVersion.fcpevent",
                   static_cast<std::uint32_t>(r.range(20'000, 90'000)));
            p.spray(
                ev + "/Render Files/High Quality Media", share(total, 40) / 48, 30, 4,
                [&](unsigned) { return p.hex(8) + "-" + p.hex(4); },
                [](std::uint64_t i) { return "render-" + num(i) + ".mov"; }, 20);
            p.spray(
                ev + "/Transcoded Media/Proxy Media", share(total, 40) / 48, 30, 4,
                [](unsigned c) { return "proxy" + num(c); },
                [](std::uint64_t i) { return "clip-" + num(i) + ".mov"; }, 10);
        }
    }
    p.spray(
        "Movies/Brutos", 300, 100, 2, [](unsigned c) { return "cartao" + num(c); },
        [](std::uint64_t i) { return "C" + num(1000 + i) + ".MP4"; }, 300);
}

// Pictures: a photo library (thumbnails and derivatives) and exported photos.
void build_pictures(Plan& p, std::uint64_t total) {
    p.spray(
        "Pictures/Fotos.photoslibrary/resources/derivatives", share(total, 100), 80, 16,
        [](unsigned c) { return std::string(1, "0123456789ABCDEF"[c % 16]); },
        [&](std::uint64_t) { return p.hex(8) + "_1_105_c.jpeg"; });
    p.spray(
        "Pictures/Fotos.photoslibrary/originals", share(total, 10), 50, 16,
        [](unsigned c) { return std::string(1, "0123456789ABCDEF"[c % 16]); },
        [&](std::uint64_t) { return p.hex(8) + ".heic"; }, 50);
    p.spray(
        "Pictures/Exportadas", share(total, 10), 60, 4,
        [](unsigned c) { return "sessao-" + num(c); },
        [](std::uint64_t i) { return "IMG_" + num(4000 + i) + ".jpg"; }, 20);
}

// Music: Logic projects and a library.
void build_music(Plan& p, std::uint64_t total) {
    auto& r = p.rng_;
    for (unsigned m = 0; m < 8; ++m) {
        const std::string proj = "Music/Logic/Faixa " + num(m + 1) + ".logicx";
        p.spray(
            proj + "/Media/Audio Files", share(total, 30) / 8, 40, 3,
            [](unsigned c) { return "take" + num(c); },
            [](std::uint64_t i) { return "Audio " + num(i) + ".wav"; }, 10);
        p.file(proj + "/Alternatives/000/ProjectData",
               static_cast<std::uint32_t>(r.range(50'000, 500'000)));
    }
    p.spray(
        "Music/Biblioteca", share(total, 10), 20, 8, [](unsigned c) { return "Artista " + num(c); },
        [](std::uint64_t i) { return num(i) + " Faixa.m4a"; }, 20);
}

// Documents, Downloads, Desktop and the Trash.
void build_documents(Plan& p, std::uint64_t total) {
    p.spray(
        "Documents", share(total, 80), 30, 5, [](unsigned c) { return "Pasta " + num(c); },
        [](std::uint64_t i) {
            static const char* kExt[] = {".pdf", ".docx", ".txt", ".psd", ".key", ".numbers"};
            return "Documento " + num(i) + kExt[i % 6];
        },
        3);
    p.spray(
        "Downloads", share(total, 20), 200, 3, [](unsigned c) { return "pasta" + num(c); },
        [](std::uint64_t i) {
            static const char* kExt[] = {".zip", ".dmg", ".pdf", ".png", ".mp4"};
            return "arquivo-" + num(i) + kExt[i % 5];
        },
        20);
    p.spray(
        "Desktop", share(total, 10), 40, 3, [](unsigned c) { return "Captura " + num(c); },
        [](std::uint64_t i) { return "Captura de Tela " + num(i) + ".png"; });
    p.spray(
        ".Trash", share(total, 20), 50, 4, [](unsigned c) { return "removido " + num(c); },
        [](std::uint64_t i) { return "velho-" + num(i) + ".tmp"; }, 5);
}

// Code projects: node_modules (deep, many tiny files) and .git object stores.
void build_code(Plan& p, std::uint64_t total) {
    for (unsigned j = 0; j < 12; ++j) {
        const std::string proj = "Developer/site-" + num(j);
        p.spray(
            proj + "/src", share(total, 10) / 12, 20, 3, [](unsigned c) { return "mod" + num(c); },
            [](std::uint64_t i) { return "arquivo" + num(i) + ".ts"; });
        p.spray(
            proj + "/node_modules", share(total, 140) / 12, 12, 6,
            [&](unsigned c) { return c == 0 ? std::string("node_modules") : "pkg-" + p.hex(5); },
            [](std::uint64_t i) {
                static const char* kNames[] = {"index.js", "package.json", "README.md",
                                               "LICENSE",  "index.d.ts",   "util.js"};
                return i < 6 ? std::string(kNames[i]) : "lib" + num(i) + ".js";
            });
        p.spray(
            proj + "/.git/objects", share(total, 60) / 12, 8, 16,
            [&](unsigned) { return p.hex(2); }, [&](std::uint64_t) { return p.hex(38); });
    }
}

// The whole home, area by area (the order fixes the random draws, and so the tree).
void build(Plan& p, std::uint64_t total) {
    build_caches(p, total);
    build_library(p, total);
    build_movies(p, total);
    build_pictures(p, total);
    build_music(p, total);
    build_documents(p, total);
    build_code(p, total);
}

bool write_file(const fs::path& p, std::uint32_t size, const std::vector<char>& data) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::uint32_t done = 0;
    bool ok = true;
    while (done < size) {
        const std::size_t chunk = std::min<std::size_t>(size - done, data.size());
        const ssize_t n = ::write(fd, data.data(), chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

// How many of the files are written, on standard error: once a second on one line rewritten in
// place when standard error is a terminal, else a line every ten seconds (a log).
class Progress {
  public:
    explicit Progress(std::size_t total)
        : total_(total),
          tty_(::isatty(STDERR_FILENO) == 1),
          thread_([this](std::stop_token stop) { run(stop); }) {}
    ~Progress() {
        thread_.request_stop();
        thread_.join();
        if (tty_) std::fprintf(stderr, "\r\033[K");
    }
    void add() { done_.fetch_add(1, std::memory_order_relaxed); }

  private:
    void run(std::stop_token stop) {
        const auto every = tty_ ? std::chrono::seconds(1) : std::chrono::seconds(10);
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, stop, every, [] { return false; })) {
            if (stop.stop_requested()) return;
            const std::size_t done = done_.load(std::memory_order_relaxed);
            std::fprintf(stderr, "%swriting files: %zu of %zu (%zu%%)%s", tty_ ? "\r" : "", done,
                         total_, total_ ? done * 100 / total_ : 100, tty_ ? "" : "\n");
            std::fflush(stderr);
        }
    }

    const std::size_t total_;
    const bool tty_;
    std::atomic<std::size_t> done_{0};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: it starts once the members it reads are made
};

// The usage: on standard output with status 0 when asked for (--help), else on standard error
// with status 2.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr, "usage: sorvane-gen-home [--files N] [--seed S] [OUT]\n");
    return asked ? 0 : 2;
}

// What to generate, from the command line.
struct Params {
    std::uint64_t files = 400'000;
    std::uint64_t seed = 20261216;
    fs::path out = "bench/out/home";
};

// The parameters, or the exit status of a usage message.
std::expected<Params, int> parse_args(int argc, char** argv) {
    Params p;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") return std::unexpected(usage(true));
        if ((a == "--files" || a == "--seed") && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0') return std::unexpected(usage());
            (a == "--files" ? p.files : p.seed) = v;
        } else if (!a.empty() && a[0] != '-') {
            p.out = a;
        } else {
            return std::unexpected(usage());
        }
    }
    return p;
}

// True when the marker says a complete tree with these parameters is already there.
bool already_generated(const fs::path& out, const fs::path& marker, const std::string& params) {
    std::ifstream in(marker);
    std::string line;
    if (in && std::getline(in, line) && line + "\n" == params) {
        std::printf("%s: already generated (%s)\n", out.c_str(), line.c_str());
        return true;
    }
    return false;
}

// Removes an older tree of this program (or an empty folder) at `out`; false, with a message,
// when `out` holds something else or cannot be removed.
bool clear_out(const fs::path& out, const fs::path& marker) {
    std::error_code ec;
    if (!fs::exists(out, ec)) return true;
    // Only a tree this program made (it has the marker) or an empty folder is replaced.
    if (!fs::exists(marker, ec) && !fs::is_empty(out, ec)) {
        std::fprintf(stderr, "%s exists and was not made by sorvane-gen-home; not touching it\n",
                     out.c_str());
        return false;
    }
    fs::remove_all(out, ec);
    if (ec) {
        std::fprintf(stderr, "cannot remove %s: %s\n", out.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// Makes the plan's folders, and the parents of loose files, below `out`.
bool make_folders(const Plan& plan, const fs::path& out) {
    std::error_code ec;
    for (const auto& d : plan.dirs) {
        fs::create_directories(out / d, ec);
        if (ec) {
            std::fprintf(stderr, "mkdir %s: %s\n", (out / d).c_str(), ec.message().c_str());
            return false;
        }
    }
    // Parents of loose files (a few are written straight into folders made for them).
    for (const auto& f : plan.files) {
        const fs::path parent = (out / f.path).parent_path();
        if (!fs::is_directory(parent)) fs::create_directories(parent, ec);
    }
    return true;
}

// Writes the plan's files below `out`, in parallel, from one block of seeded data.
bool write_files(const Plan& plan, const fs::path& out, std::uint64_t seed) {
    std::vector<char> data(1 << 20);
    Rng fill{seed ^ 0x5eed};
    for (auto& c : data) c = static_cast<char>(fill.next() | 1);  // never zero: no holes

    std::atomic<bool> failed{false};
    {
        Progress progress(plan.files.size());
        tbb::parallel_for(std::size_t{0}, plan.files.size(), [&](std::size_t i) {
            const File& f = plan.files[i];
            if (!write_file(out / f.path, f.size, data)) failed = true;
            progress.add();
        });
    }
    if (failed) {
        std::fprintf(stderr, "writing files under %s failed\n", out.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) return args.error();
    const auto& [files, seed, out] = *args;

    std::ostringstream params;
    params << "format=" << kFormat << " files=" << files << " seed=" << seed << "\n";
    const fs::path marker = out / kMarker;
    if (already_generated(out, marker, params.str())) return 0;
    if (!clear_out(out, marker)) return 1;

    const auto t0 = std::chrono::steady_clock::now();
    Plan plan(seed);
    build(plan, files);
    if (!make_folders(plan, out) || !write_files(plan, out, seed)) return 1;
    std::ofstream(marker) << params.str();

    std::uint64_t bytes = 0;
    for (const auto& f : plan.files) bytes += f.size;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %zu files, %zu folders, %.1f MB of data, written in %.1f s\n", out.c_str(),
                plan.files.size(), plan.dirs.size(), static_cast<double>(bytes) / 1e6, secs);
    return 0;
}

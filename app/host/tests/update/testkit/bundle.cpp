/*
 * Builds a fake application bundle on disk and reads folder trees back. lay_out_bundle writes
 * every part through write_file, which creates missing folders, so the parent need not exist yet.
 * fingerprint turns a tree into one text that a test can compare before and after an update.
 */
#include "bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace update_testkit {

namespace fs = std::filesystem;

// The stream is checked only after close, so a file that could not be opened or flushed throws
// instead of leaving a short file.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The script runs as <bundle>/Contents/MacOS/<exe>, so three levels above its own folder is the
// folder holding the bundle. Writing a .tmp file and renaming it means the record appears only
// once every argument is in it.
std::string recording_script() {
    return std::string("#!/bin/sh\nout=\"$(dirname \"$0\")/../../../") + kRestartRecord +
           "\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && "
           "mv \"$out.tmp\" \"$out\"\n";
}

fs::path lay_out_bundle(const fs::path& parent, const std::string& name, const BundleSpec& spec) {
    const fs::path bundle = parent / name;
    const fs::path contents = bundle / "Contents";
    write_file(contents / "Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleShortVersionString</key><string>" +
                   spec.version + "</string></dict></plist>\n");
    const fs::path exe = contents / "MacOS" / spec.executable_name;
    write_file(exe, spec.executable.empty() ? recording_script() : spec.executable);
    // Written files get the default mode, so the executable bits (0755) are set here.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    write_file(contents / "Resources" / "marker.txt", spec.marker);
    // Each byte is the low byte of the next xorshift32 state, so the data barely compresses and
    // the archive grows by about `filler` bytes.
    if (spec.filler > 0) {
        std::string noise(spec.filler, '\0');
        std::uint32_t x = 2463534242u;  // xorshift: the same bytes every time
        for (char& c : noise) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        write_file(contents / "Resources" / "filler.bin", noise);
    }
    write_file(contents / "Frameworks" / "Engine.framework" / "Versions" / "A" / "Engine",
               "engine " + spec.version);
    // Both links are relative and stay inside the bundle; creating them throws if they already
    // exist, so the bundle must go to a fresh place.
    fs::create_directory_symlink(
        "A", contents / "Frameworks" / "Engine.framework" / "Versions" / "Current");
    fs::create_symlink("Versions/Current/Engine",
                       contents / "Frameworks" / "Engine.framework" / "Engine");
    return bundle;
}

std::string fingerprint(const fs::path& root) {
    std::vector<fs::path> paths = {root};
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto& p : paths) {
        struct stat st {};
        // lstat does not follow links, so a link is recorded with its own target; st_mode holds
        // the file type as well, so a file replaced by a link changes its line.
        if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("cannot read " + p.string());
        out += p.lexically_relative(root).string();
        out += " mode " + std::to_string(st.st_mode) + " mtime " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) out += " -> " + fs::read_symlink(p).string();
        if (S_ISREG(st.st_mode)) out += " [" + read_file(p) + "]";
        out += "\n";
    }
    return out;
}

}  // namespace update_testkit

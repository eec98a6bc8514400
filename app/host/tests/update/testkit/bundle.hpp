// Application bundles laid out in temporary folders, and a fingerprint of a folder tree that
// shows whether anything in it changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace update_testkit {

struct BundleSpec {
    std::string version = "0.1.1";
    std::string executable_name = "sorvane";
    // The executable's content; by default recording_script().
    std::string executable;
    // A file Contents/Resources/marker.txt holding this text.
    std::string marker = "installed";
    // Bytes of incompressible data in Contents/Resources/filler.bin (none: no such file), so
    // that a download of the bundle's archive arrives in several pieces.
    std::size_t filler = 0;
};

// Lays out `<parent>/<name>` (name ending in ".app"): Contents/Info.plist, Contents/MacOS/<exe>
// (mode 0755), Contents/Resources/marker.txt, a nested folder and a relative link inside, as a
// real bundle has. Returns the bundle's path.
std::filesystem::path lay_out_bundle(const std::filesystem::path& parent, const std::string& name,
                                     const BundleSpec& spec = {});

// The default executable: a shell script that writes its arguments, one a line, to the file
// "restarted.args" in the folder that holds its bundle (so a restarted update reports where it
// was installed and with which arguments it was started).
std::string recording_script();
inline constexpr const char* kRestartRecord = "restarted.args";

// Every entry of the tree with its relative path, type, permission bits, modification time and
// content (or link target), in name order: equal fingerprints mean an unchanged tree.
std::string fingerprint(const std::filesystem::path& root);

void write_file(const std::filesystem::path& p, const std::string& content);

// A text's bytes, as the update component takes downloads.
inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string read_file(const std::filesystem::path& p);

}  // namespace update_testkit

// sorvane-update-fixture: a signed update served over loopback HTTPS, for end-to-end tests of
// the update (test-only; never shipped).
//
//   sorvane-update-fixture --dir DIR [--version 0.1.2] [--executable FILE] [--bad-signature]
//                          [--download-pause MS]
//
// Lays out the installed application as DIR/Applications/Sorvane.app (its executable
// Contents/MacOS/<name of FILE> is a copy of FILE, or a script that records the arguments it is
// started with in DIR/Applications/restarted.args), writes a test authority's certificate to
// DIR/ca.pem, and serves on 127.0.0.1 a release manifest offering --version with a gzip tar of
// the new bundle (the same executable; Contents/Resources/marker.txt holds "version <version>")
// signed by a key pair made for this run. With --bad-signature the archive is signed by another
// key. With --download-pause the archive's 16 KiB pieces are sent MS milliseconds apart, so that
// a window shows the download's progress for a while. Then it prints one JSON line on standard
// output:
//
//   {"endpoint": "https://127.0.0.1:PORT/sorva/downloads/latest.json", "pubkey": "<Base64>",
//    "ca_file": "DIR/ca.pem", "bundle": "DIR/Applications/Sorvane.app",
//    "executable": "DIR/Applications/Sorvane.app/Contents/MacOS/<name>", "version": "0.1.2"}
//
// and serves until its standard input is closed. The application under test is pointed at it
// with its test-only options (endpoint, public key, authority file and, where the executable is
// not the real one, the path taken as the running executable).
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "update_site.hpp"

namespace fs = std::filesystem;
using namespace update_testkit;

namespace {

// The usage: on standard output with status 0 when asked for (--help), else on standard error
// with status 2.
int usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: sorvane-update-fixture --dir DIR [--version V] [--executable FILE] "
                 "[--bad-signature] [--download-pause MS]\n");
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    fs::path executable;
    std::string version = "0.1.2";
    bool bad_signature = false;
    Response download;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") {
            return usage(true);
        } else if (a == "--bad-signature") {
            bad_signature = true;
        } else if (i + 1 < argc && a == "--download-pause") {
            const std::string_view ms = argv[++i];
            unsigned long n = 0;
            const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), n);
            if (ec != std::errc() || end != ms.data() + ms.size()) return usage();
            download.pause = std::chrono::milliseconds(n);
        } else if (i + 1 < argc && a == "--dir") {
            dir = argv[++i];
        } else if (i + 1 < argc && a == "--version") {
            version = argv[++i];
        } else if (i + 1 < argc && a == "--executable") {
            executable = argv[++i];
        } else {
            return usage();
        }
    }
    if (dir.empty()) return usage();
    try {
        fs::create_directories(dir / "Applications");
        dir = fs::canonical(dir);
        BundleSpec installed;
        if (!executable.empty()) {
            installed.executable = read_file(executable);
            installed.executable_name = executable.filename().string();
        }
        BundleSpec offered = installed;
        offered.version = version;
        offered.marker = "version " + version;

        const fs::path bundle = lay_out_bundle(dir / "Applications", "Sorvane.app", installed);
        UpdateSite site;
        site.authority.write_ca(dir / "ca.pem");
        const std::string archive = bundle_archive(offered);
        site.archive(archive, download);
        const Signer other;
        const Signer& signer = bad_signature ? other : site.signer;
        site.manifest(
            site.release_manifest(version, signer.sign(archive, Signer::release_comment(version)))
                .dump());
        const nlohmann::json info = {
            {"endpoint", site.endpoint()},
            {"pubkey", site.signer.public_key()},
            {"ca_file", (dir / "ca.pem").string()},
            {"bundle", bundle.string()},
            {"executable", (bundle / "Contents" / "MacOS" / installed.executable_name).string()},
            {"version", version}};
        std::cout << info.dump() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvane-update-fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The update component: asks one release manifest address whether a newer version is
// published, downloads its signed archive, verifies the minisign signature against the
// configured public key, unpacks the application bundle beside the installed one and exchanges
// the two in one step. Starting the installed application anew is the application's restart
// (sorvane_host/process.hpp), not this component's.
//
// Generic: the endpoint, the public key, the platform keys, the user agent, the running version
// and the running executable are its inputs; it knows nothing of the application it updates.
//
// Errors are English texts for the application to word for its users, each with its kind: a
// connection that cannot be made, a failed name lookup, a time-out, a transfer cut short,
// past its deadline or below its low-speed limit (their texts say "error sending request" and often
// "connect" or "timed out"), and a manifest status that gives no manifest ("Could not fetch a valid
// release JSON from the remote") are `connection`; a bad signature, key or signature text, or a
// platform entry without its signature, is `signature` (a Base64 text that does not decode gives
// the decoder's own text and is `other`, and so is a version mismatch, which begins "The update was
// signed for version "); an executable path through a symbolic link is `symlink`; everything
// else is `other`.
//
// Thread safety: an Updater holds only its configuration; check and download_and_install may
// run on any thread, several at once (each uses its own connections and scratch folder).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvane_host::update {

// Ceilings and time limits, so that a hostile or broken server can neither fill the memory or
// the disk nor hang a check or a download. A server that trickles bytes never stalls: the check
// has an overall deadline, and the download a low-speed limit, which cuts a download that has
// all but stopped and never one that is merely slow (an archive of several megabytes on a slow
// link may take many minutes).
struct Limits {
    std::uint64_t max_manifest_bytes = 1u << 20;    // 1 MiB
    std::uint64_t max_download_bytes = 128u << 20;  // 128 MiB, the whole archive in memory
    std::uint64_t max_unpacked_bytes = 512u << 20;  // 512 MiB of file content
    std::uint64_t max_entries = 100'000;            // archive entries
    std::chrono::seconds connect_timeout{30};       // to connect (TLS handshake included)
    std::chrono::seconds stall_timeout{30};         // with no byte received
    // The whole check, from the request to the manifest's last byte.
    std::chrono::seconds check_deadline{60};
    // A download is cut when fewer than `download_low_speed_bytes` arrive within
    // `download_low_speed_window`; it has no overall deadline.
    std::uint64_t download_low_speed_bytes = 1024;
    std::chrono::seconds download_low_speed_window{60};
};

// What kind of failure an error is (see the top of this file), set where the failure is known
// so that the application never has to guess it from the text.
enum class ErrorKind { connection, signature, symlink, other };

struct Error {
    ErrorKind kind = ErrorKind::other;
    std::string text;
};

struct Config {
    // The release manifest's address: https, used unchanged.
    std::string endpoint;
    // The Base64 text of a minisign public-key file (comment line, then the key line).
    std::string pubkey;
    // The running version, a semantic version.
    std::string current_version;
    // Platform keys tried in this order in the manifest's `platforms` object.
    std::vector<std::string> platform_keys;
    // Sent as the User-Agent of every request.
    std::string user_agent;
    // The running executable; the installed bundle is the folder three levels above it
    // (<bundle>.app/Contents/MacOS/<executable>).
    std::filesystem::path executable;
    // Certificate authorities to trust instead of the system's trust store (PEM file). Empty:
    // the system's trust store.
    std::filesystem::path ca_file;
    Limits limits;
};

// A newer version that the manifest offers.
struct Update {
    std::string version;  // canonical semantic-version text (leading "v" gone)
    std::string current;  // the running version, canonical
    std::string notes;    // empty when the manifest has none
    // The manifest's pub_date as "2025-03-01 12:00:00.0 +00:00:00"; empty when it has none.
    std::string date;
    std::string url;        // the archive's address
    std::string signature;  // the Base64 text of the archive's minisign signature file
};

// Called for every received chunk of the download, before the chunk is stored: the chunk's
// length and the total length the server announced (none when it announced none).
using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
// Called once when the last chunk has arrived, before the signature is verified.
using FinishedCallback = std::function<void()>;

class Updater {
  public:
    // Fails when the endpoint is not an https address, the running version does not parse, or
    // the executable's path cannot be resolved or runs through a symbolic link.
    static std::expected<Updater, Error> build(Config config);

    // One GET of the manifest. None when no newer version is published.
    std::expected<std::optional<Update>, Error> check() const;

    // Downloads the update's archive (whole, in memory, within the ceiling), verifies its
    // signature and the signed version, unpacks it into a scratch folder on the installed
    // bundle's volume and exchanges it with the installed bundle. Nothing is written into the
    // bundle's place before the archive is verified; on failure the installed bundle is as it
    // was (or the error names where it was left, when it could not be put back).
    std::expected<void, Error> download_and_install(const Update& update,
                                                    const ChunkCallback& on_chunk,
                                                    const FinishedCallback& on_finished) const;

    const Config& config() const { return config_; }
    // The installed application bundle that an install replaces.
    std::expected<std::filesystem::path, std::string> bundle() const;

  private:
    explicit Updater(Config config) : config_(std::move(config)) {}
    Config config_;
};

}  // namespace sorvane_host::update

// The update component's three operations: build, check, download and install.
#include <system_error>

#include "http.hpp"
#include "install.hpp"
#include "manifest.hpp"
#include "minisign.hpp"
#include "sorvane_host/update.hpp"
#include "version.hpp"

namespace sorvane_host::update {
namespace {

namespace fs = std::filesystem;

// Used when the manifest endpoint answers with a status outside 2xx (other than 204), reported as
// a connection error.
constexpr const char* kNoManifest = "Could not fetch a valid release JSON from the remote";

// A GET with the configuration's user agent, trust and time limits.
HttpRequest request(const Config& config, std::string url, const char* accept) {
    // Body limits and deadlines are left to each caller, which set them per request.
    HttpRequest req;
    req.url = std::move(url);
    req.accept = accept;
    req.user_agent = config.user_agent;
    req.ca_file = config.ca_file;
    req.connect_timeout = config.limits.connect_timeout;
    req.stall_timeout = config.limits.stall_timeout;
    return req;
}

// Every error made here is ErrorKind::other.
std::unexpected<Error> other(std::string text) {
    return std::unexpected(Error{ErrorKind::other, std::move(text)});
}

// The view points into the vector's bytes and stays valid only while the vector lives and is not
// changed.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Checks run in order: an https endpoint, a running version that parses, a known executable path,
// and a path free of symbolic links.
std::expected<Updater, Error> Updater::build(Config config) {
    if (!is_https_url(config.endpoint))
        return other("the update endpoint is not an https address: " + config.endpoint);
    if (auto v = parse_version(config.current_version); !v)
        return other("invalid running version `" + config.current_version + "`: " + v.error());
    if (config.executable.empty()) return other("the path of the running executable is unknown");
    std::error_code ec;
    // lexically_normal removes "." and ".." by text alone; canonical resolves links. Any
    // difference between the two means a link on the way, for example a bundle folder that is
    // itself a link.
    const fs::path absolute = fs::absolute(config.executable, ec).lexically_normal();
    // If absolute failed, canonical is skipped and ec still carries the failure.
    const fs::path resolved = ec ? fs::path() : fs::canonical(absolute, ec);
    if (ec)
        return other("cannot resolve the path of the running executable " +
                     config.executable.string() + ": " + ec.message());
    if (resolved != absolute)
        return std::unexpected(Error{ErrorKind::symlink,
                                     "the path of the running executable runs through a symlink: " +
                                         absolute.string() + " is " + resolved.string()});
    // The normalized path is what bundle() later climbs from.
    config.executable = absolute;
    return Updater(std::move(config));
}

// Example: "/Applications/Foo.app/Contents/MacOS/Foo" gives "/Applications/Foo.app"; an executable
// anywhere else is refused.
std::expected<fs::path, std::string> Updater::bundle() const {
    const fs::path& exe = config_.executable;
    const fs::path macos = exe.parent_path();
    const fs::path contents = macos.parent_path();
    const fs::path bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app" || bundle.filename() == ".app")
        return std::unexpected("the running executable does not lie in an application bundle: " +
                               exe.string());
    return bundle;
}

std::expected<std::optional<Update>, Error> Updater::check() const {
    HttpRequest req = request(config_, config_.endpoint, "application/json");
    req.what = "the release manifest";
    req.max_body = config_.limits.max_manifest_bytes;
    req.deadline = config_.limits.check_deadline;
    auto res = http_get(req);
    if (!res) return std::unexpected(res.error());
    // 204 means the server has no update to offer.
    if (res->status == 204) return std::nullopt;
    if (res->status < 200 || res->status > 299)
        return std::unexpected(Error{ErrorKind::connection, kNoManifest});

    auto manifest = read_manifest(as_text(res->body));
    if (!manifest) return other(manifest.error());
    // Cannot fail: build already checked that current_version parses.
    const Version current = *parse_version(config_.current_version);
    // An equal or older manifest version means no update; compare also weighs build metadata.
    if (compare(manifest->version, current) <= 0) return std::nullopt;
    auto entry = platform_entry(*manifest, config_.platform_keys);
    if (!entry) return std::unexpected(entry.error());

    Update u;
    u.version = manifest->version.text();
    u.current = current.text();
    u.notes = manifest->notes.value_or("");
    // An absent publication date becomes an empty string.
    u.date = manifest->pub_date ? date_text(*manifest->pub_date) : "";
    u.url = std::move(entry->url);
    u.signature = std::move(entry->signature);
    return u;
}

std::expected<void, Error> Updater::download_and_install(
    const Update& update, const ChunkCallback& on_chunk,
    const FinishedCallback& on_finished) const {
    // Resolved first, so an executable outside a bundle fails before any download starts.
    auto bundle_path = bundle();
    if (!bundle_path) return other(bundle_path.error());

    HttpRequest req = request(config_, update.url, "application/octet-stream");
    req.what = "the download";
    req.max_body = config_.limits.max_download_bytes;
    req.low_speed_bytes = config_.limits.download_low_speed_bytes;
    req.low_speed_window = config_.limits.download_low_speed_window;
    req.on_chunk = on_chunk;
    auto res = http_get(req);
    if (!res) return std::unexpected(res.error());
    if (res->status < 200 || res->status > 299)
        return other("Download request failed with status: `" + res->status_text + "`");
    // Called once the whole body has arrived, before it is verified.
    if (on_finished) on_finished();

    // Nothing is unpacked before the whole download is verified.
    auto key = decode_public_key(config_.pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = decode_signature(update.signature);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify(*key, *sig, res->body); !ok) return std::unexpected(ok.error());
    // A version in the signature, when present, must match the offered one. Example: "v1.2.0"
    // parses to text "1.2.0" and matches an update version "1.2.0".
    if (auto signed_for = signed_version(*sig)) {
        auto v = parse_published_version(*signed_for);
        if (!v || v->text() != update.version)
            return other("The update was signed for version " + *signed_for +
                         ", but the manifest offers " + update.version);
    }

    const UnpackLimits limits{config_.limits.max_unpacked_bytes, config_.limits.max_entries};
    // Unpacking and placement happen only after verification passed.
    if (auto installed = install_bundle(*bundle_path, res->body, limits); !installed)
        return other(installed.error());
    return {};
}

}  // namespace sorvane_host::update

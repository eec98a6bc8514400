/*
 * Turns the test authority, the loopback HTTPS server and the signer into a publisher of updates.
 * The constructor writes the authority's CA certificate into the site's folder; manifest and
 * archive register the responses served at the two fixed paths; release signs the exact archive
 * bytes and serves them with a manifest that points at them.
 */
#include "update_site.hpp"

namespace update_testkit {

// folder is declared before ca_file_, so it already exists when this path is built.
UpdateSite::UpdateSite() : ca_file_(folder.path() / "ca.pem") {
    authority.write_ca(ca_file_);
}

void UpdateSite::manifest(const std::string& text, int status, const std::string& reason) {
    Response r;
    r.status = status;
    r.reason = reason;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = text;
    server.route(kManifestPath, std::move(r));
}

void UpdateSite::archive(const std::string& bytes, Response response) {
    response.body = bytes;
    // The gzip content type is added only when the caller gave no headers of its own.
    if (response.headers.empty()) response.headers = {{"Content-Type", "application/gzip"}};
    server.route(kArchivePath, std::move(response));
}

nlohmann::json UpdateSite::release_manifest(const std::string& version,
                                            const std::string& signature) const {
    return {
        {"version", version},
        {"notes", "Novidades da versão " + version},
        {"pub_date", "2025-03-01T12:00:00Z"},
        {"platforms", {{"darwin-x86_64-app", {{"url", archive_url()}, {"signature", signature}}}}}};
}

void UpdateSite::release(const std::string& version, const std::string& archive_bytes) {
    archive(archive_bytes);
    // The signature covers the same bytes that archive() serves.
    manifest(release_manifest(version, signer.sign(archive_bytes, Signer::release_comment(version)))
                 .dump());
}

std::string bundle_archive(const BundleSpec& spec) {
    sorvane_test::TempDir dir;
    const auto bundle = lay_out_bundle(dir.path(), "Sorvane.app", spec);
    return Tarball().tree(bundle, "Sorvane.app").gzip();
}

}  // namespace update_testkit

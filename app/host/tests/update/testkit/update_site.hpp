// A maker's site for update tests: a test authority, a loopback HTTPS server with its
// certificate, a minisign key pair, and helpers that publish a release manifest and a signed
// archive on it.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bundle.hpp"
#include "https_server.hpp"
#include "signer.hpp"
#include "tarball.hpp"
#include "temp_dir.hpp"

namespace update_testkit {

inline constexpr const char* kManifestPath = "/sorva/downloads/latest.json";
inline constexpr const char* kArchivePath = "/sorva/downloads/Sorvane.app.tar.gz";

class UpdateSite {
  public:
    UpdateSite();

    const std::filesystem::path& ca_file() const { return ca_file_; }
    std::string endpoint() const { return server.url(kManifestPath); }
    std::string archive_url() const { return server.url(kArchivePath); }

    // Serves the manifest (any text) with the status.
    void manifest(const std::string& text, int status = 200, const std::string& reason = "OK");
    // Serves the archive; `response.body` is replaced by `bytes`.
    void archive(const std::string& bytes, Response response = {});

    // The manifest of a release at the archive's address, under the platform key
    // darwin-x86_64-app, with the given signature.
    nlohmann::json release_manifest(const std::string& version, const std::string& signature) const;

    // Publishes `archive_bytes` signed (pre-hashed) for `version`, and its manifest.
    void release(const std::string& version, const std::string& archive_bytes);

    sorvane_test::TempDir folder;
    TestAuthority authority;
    HttpsServer server{authority};
    Signer signer;

  private:
    std::filesystem::path ca_file_;
};

// A gzip-compressed tar of a bundle laid out with `spec` under the name "Sorvane.app".
std::string bundle_archive(const BundleSpec& spec);

}  // namespace update_testkit

// The release manifest: one JSON object with the offered version, its notes and publication
// date, and where to download it per platform.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "release_date.hpp"
#include "sorvane_host/update.hpp"
#include "version.hpp"

namespace sorvane_host::update {

struct Manifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    nlohmann::json document;  // the whole object, for the platform entry
};

struct PlatformEntry {
    std::string url;
    std::string signature;
};

// Reads `version` (required), `notes` and `pub_date`; other keys are looked at only by
// platform_entry.
std::expected<Manifest, std::string> read_manifest(std::string_view body);

// The download of the first of `keys` present in `platforms`; without `platforms`, the
// top-level `url` and `signature`. A missing signature is a `signature` error.
std::expected<PlatformEntry, Error> platform_entry(const Manifest& m,
                                                   const std::vector<std::string>& keys);

}  // namespace sorvane_host::update

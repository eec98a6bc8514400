// Semantic versions (2.0.0): parsing and ordering. Besides the standard's precedence, build
// metadata decides between versions that are otherwise equal, identifier by identifier.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane_host::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers
    std::vector<std::string> build;  // build-metadata identifiers

    // The canonical text: "1.2.3-rc.1+build.5".
    std::string text() const;
};

// A strict semantic version (no leading "v", no blanks).
std::expected<Version, std::string> parse_version(std::string_view text);

// A version as release manifests and signatures write it: leading "v" characters are ignored.
std::expected<Version, std::string> parse_published_version(std::string_view text);

// Negative, zero or positive as `a` is lower than, equal to or greater than `b`.
int compare(const Version& a, const Version& b);

}  // namespace sorvane_host::update

// The health check: damaged preference files, damaged or orphaned launch agents, low free space
// on the home volume and applications that crashed repeatedly in the last 30 days. It reads
// only, never fails and keeps no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sorvane_core/disk.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::health {

// What the check takes from its caller besides the environment. The defaults are the real
// system's; tests replace them.
struct Options {
    // The property-list tool, started directly (no shell).
    std::filesystem::path plutil = "/usr/bin/plutil";
    // The volume figures of the home folder; disk::volume_usage when not set.
    std::function<std::optional<disk::VolumeUsage>(const std::filesystem::path&)> volume_usage;
    // The wall-clock instant the crash reports are compared with; the current time when not set.
    std::optional<std::chrono::system_clock::time_point> now;
};

struct Result {
    std::vector<Issue> issues;
    std::vector<FoundItem> fixes;  // one per fixable issue, in the same order
};

// Runs the four steps in order on env.home_dir.
Result check(const Env& env, const Options& opts = {});

}  // namespace sorvane_core::health

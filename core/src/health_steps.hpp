// The health check's steps (not part of the public interface); health::check runs them in
// order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane_core/env.hpp"
#include "sorvane_core/health.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::health {

inline constexpr const char* kFixCorruptPreference = "fix-corrupt-preference";
inline constexpr const char* kFixBrokenLaunchAgent = "fix-broken-launch-agent";

// Step 1: the preference files the property-list tool rejects, sorted by path.
std::vector<std::filesystem::path> corrupt_preferences(const Env& env, const Options& opts = {});

// Step 2: (path, detail) of every launch agent to report, sorted by path, then detail.
std::vector<std::pair<std::filesystem::path, std::string>> broken_launch_agents(
    const Env& env, const Options& opts = {});

// Step 4: up to three crash issues, most crashes first.
std::vector<Issue> crash_issues(const Env& env, const Options& opts = {});

// Appends one fixable warning issue and its fix item (class recoverable, app "Sistema").
void push_fix(std::vector<Issue>& issues, std::vector<FoundItem>& items, std::string_view fix_id,
              std::string title, std::string detail, const std::filesystem::path& path);

// The regular files named "*.plist" (case-sensitive) directly inside the folder, in listing
// order; links are never kept. Empty when the folder cannot be listed.
std::vector<std::filesystem::path> plists_in(const std::filesystem::path& dir);

// Whether `plutil -lint -s -- path` exits 0; true when the tool cannot be started at all.
bool plutil_ok(const std::filesystem::path& plutil, const std::filesystem::path& path);

// The last component as text (invalid UTF-8 replaced by U+FFFD) when it is a normal name;
// otherwise the empty text.
std::string file_name(const std::filesystem::path& p);

// The application name of a crash report's file name ("Editor-2025-03-02-1015.ips" gives
// "Editor"), or none.
std::optional<std::string> app_from_report(std::string_view name);

}  // namespace sorvane_core::health

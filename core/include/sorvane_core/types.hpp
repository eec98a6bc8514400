// Shared records: what the core hands to the application shell.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane_core {

// How safe an item is to remove. Order matters: it is the order of the JSON texts.
enum class RiskClass : std::uint8_t { regenerable = 0, recoverable = 1, irreplaceable = 2 };

enum class Severity : std::uint8_t { info = 0, warning = 1 };

// One finding of a scan, a stale project or a health fix. Field order is the JSON key order.
// `cls` is written as the JSON key "class".
struct FoundItem {
    std::string id;
    std::string rule_id;
    std::string app;
    std::string label;
    std::string description;
    RiskClass cls = RiskClass::regenerable;
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;
    std::optional<std::uint64_t> age_days;
    std::vector<std::string> requires_closed;

    bool operator==(const FoundItem&) const = default;
};

struct Totals {
    std::uint64_t regenerable_bytes = 0;
    std::uint64_t recoverable_bytes = 0;
    std::uint64_t protected_bytes = 0;

    bool operator==(const Totals&) const = default;
};

struct Issue {
    std::string id;
    std::string title;
    std::string detail;
    Severity severity = Severity::info;
    bool fixable = false;

    bool operator==(const Issue&) const = default;
};

struct ScanReport {
    std::vector<FoundItem> items;
    Totals totals;
    std::vector<std::string> warnings;
    std::vector<Issue> issues;
    std::int64_t scanned_at = 0;
    std::uint64_t took_ms = 0;

    bool operator==(const ScanReport&) const = default;
};

struct MapNode {
    std::string name;
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;
    bool is_dir = false;
    RiskClass cls = RiskClass::regenerable;

    bool operator==(const MapNode&) const = default;
};

// ---- JSON -------------------------------------------------------------------------------
// Records are written with their keys in field order (ordered_json), every key present.
//
// Paths are written one of two ways. In replies (the records below) a path is text for the
// page to show: bytes that are not valid UTF-8 are replaced by U+FFFD, so one odd file name
// never sinks a whole scan or map; the record itself keeps the real bytes (the kept report plans
// and cleans by them). In stored files a path must read back as the same bytes: there a path
// that is not valid UTF-8 cannot be written, and the write fails with kInvalidUtf8Path
// (paths::is_utf8 tells beforehand).
using Json = nlohmann::ordered_json;
inline constexpr const char* kInvalidUtf8Path = "path contains invalid UTF-8 characters";

const char* to_string(RiskClass c);
const char* to_string(Severity s);

// A path as reply text (undecodable bytes replaced by U+FFFD).
Json path_text_json(const std::filesystem::path& p);
// A path for a stored file; fails with kInvalidUtf8Path for bytes that are not valid UTF-8.
std::expected<Json, std::string> path_to_json(const std::filesystem::path& p);
Json to_json(const FoundItem& v);
Json to_json(const Totals& v);
Json to_json(const Issue& v);
Json to_json(const ScanReport& v);
Json to_json(const MapNode& v);

// Reads "regenerable" / "recoverable" / "irreplaceable" (case-sensitive). Errors:
// "unknown variant `{text}`, expected one of `regenerable`, `recoverable`, `irreplaceable`"
// and "invalid type: {found}, expected {expected}".
std::expected<RiskClass, std::string> risk_class_from_json(const nlohmann::json& v);

}  // namespace sorvane_core

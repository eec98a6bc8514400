// The user's settings and the file "settings.json" in the data folder that keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_core/types.hpp"

namespace sorvane_core::settings {

inline constexpr std::uint32_t kDefaultQuarantineDays = 30;
inline constexpr const char* kFileName = "settings.json";
inline constexpr const char* kTempFileName = "settings.json.tmp";
// The lock file that saves hold, one after another, across processes.
inline constexpr const char* kLockFileName = "settings.lock";
// The one size limit of the file, for its reader and its writer: a larger file is not read (the
// defaults apply), so none is written. A real one holds a few protected folders.
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
// Why a save is refused whose file would pass kMaxFileBytes.
inline constexpr std::string_view kTooLarge =
    "configurações grandes demais: o arquivo passaria de 4 MiB e não poderia ser lido de volta; "
    "proteja menos pastas";
static_assert(kMaxFileBytes == 4 * 1024 * 1024, "kTooLarge names the limit");

struct Settings {
    // Folders the user protects, as written (not expanded, not checked, not canonical).
    std::vector<std::filesystem::path> protected_dirs;
    // Days a cleaned item stays in the quarantine. Not range-checked here.
    std::uint32_t quarantine_days = kDefaultQuarantineDays;

    bool operator==(const Settings&) const = default;

    // The settings in data_dir's "settings.json"; the defaults when the file is missing,
    // unreadable, not a regular file (a FIFO is never waited on), larger than kMaxFileBytes, not
    // UTF-8 or damaged in any way (one bad value discards the whole file). Never fails and
    // never writes.
    static Settings load(const std::filesystem::path& data_dir);

    // Writes "settings.json" in data_dir (created with its parents) through "settings.json.tmp",
    // flushed to disk, then one rename, holding the lock "settings.lock" so that saves of
    // several processes take turns (a link found at the temporary name is removed, never
    // followed). Readers see the old file or the new one, never a part. On failure: the error
    // text ("Permission denied (os error 13)" for a system error, kInvalidUtf8Path for a folder
    // that is not valid UTF-8 and kTooLarge for a file that load would not read, in both of
    // which cases nothing is touched), and the old "settings.json" stays as it was.
    std::expected<void, std::string> save(const std::filesystem::path& data_dir) const;
};

// The reader behind load: the settings held by the file's bytes, or empty when anything is
// wrong with them (not UTF-8, not one JSON object, a key given twice, a value of the wrong
// type or range). Missing keys take their defaults; other keys are skipped.
std::optional<Settings> parse(std::string_view bytes);

// The exact file content written by save (two-space indented layout, no final line break), or
// kInvalidUtf8Path, or kTooLarge when it would pass kMaxFileBytes.
std::expected<std::string, std::string> file_text(const Settings& s);

// The compact JSON object {"protected_dirs":[...],"quarantine_days":N}, or kInvalidUtf8Path.
std::expected<Json, std::string> to_json(const Settings& s);

}  // namespace sorvane_core::settings

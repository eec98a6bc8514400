// The cleanup planner and executor: every chosen finding passes a fixed list of safety rules
// before anything is moved; the accepted findings are then handed to the quarantine store,
// which moves them aside. Nothing here deletes anything.
//
// No state and no locks: each call works on its arguments and the file system, on the calling
// thread. The quarantine store's rules on overlapping operations hold for execute too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sorvane_core/env.hpp"
#include "sorvane_core/procs.hpp"
#include "sorvane_core/quarantine.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::cleanup {

// One refused finding and the text of the first rule it failed.
struct Blocked {
    FoundItem item;
    std::string reason;

    bool operator==(const Blocked&) const = default;
};

// The planner's result: accepted and refused findings, both in the order given.
struct CleanupPlan {
    std::vector<FoundItem> ok;
    std::vector<Blocked> blocked;
    std::uint64_t total_bytes = 0;  // sum of size_bytes over ok

    bool operator==(const CleanupPlan&) const = default;
};

// The executor's result: the entries moved and the (path, error text) of each finding the
// store did not move, both in the order of the findings.
struct CleanupResult {
    std::vector<quarantine::Entry> moved;
    std::vector<std::pair<std::filesystem::path, std::string>> failed;
    std::uint64_t bytes_moved = 0;  // sum of size_bytes over moved

    bool operator==(const CleanupResult&) const = default;
};

// Checks one finding against the eleven safety rules in order: success, or the refusal text of
// the first rule it fails. `all` are all findings of the scan report; `pgrep` is the process
// probe's program.
std::expected<void, std::string> validate(
    const Env& env, const settings::Settings& settings, const FoundItem& item,
    const std::vector<FoundItem>& all, const std::filesystem::path& pgrep = procs::kDefaultPgrep);

// Sorts the chosen findings into accepted and refused ones. Never fails.
CleanupPlan plan(const Env& env, const settings::Settings& settings,
                 const std::vector<FoundItem>& chosen, const std::vector<FoundItem>& all,
                 const std::filesystem::path& pgrep = procs::kDefaultPgrep);

// Moves each accepted finding into the quarantine with Store::add. Never fails as a whole: a
// finding the store refuses or cannot move becomes a pair in `failed` and the rest go on.
CleanupResult execute(const std::vector<FoundItem>& accepted, const quarantine::Store& store,
                      std::uint32_t days);

// Compact reply forms (keys in field order); fail with kInvalidUtf8Path for a path that is not
// valid UTF-8.
std::expected<Json, std::string> to_json(const Blocked& b);
std::expected<Json, std::string> to_json(const CleanupPlan& p);
std::expected<Json, std::string> to_json(const CleanupResult& r);

}  // namespace sorvane_core::cleanup

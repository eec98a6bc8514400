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
    // Where each accepted finding really lies as the rules saw it (its canonical path), in the
    // order of `ok`: the executor moves what lies there and nothing else. Not part of the reply.
    std::vector<std::filesystem::path> places;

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

// The refusal of a finding whose path is not UTF-8: the quarantine index could not record it.
inline constexpr const char* kNotUtf8 =
    "o nome tem caracteres que não são UTF-8; a quarentena não consegue registrar este caminho";

// Sorts the chosen findings into accepted and refused ones (moved into the plan: a cleanup of a
// hundred thousand findings holds no second copy of them). `all` is read for its irreplaceable
// findings only. Never fails.
CleanupPlan plan(const Env& env, const settings::Settings& settings, std::vector<FoundItem> chosen,
                 const std::vector<FoundItem>& all,
                 const std::filesystem::path& pgrep = procs::kDefaultPgrep);

// Moves each accepted finding of the plan into the quarantine (Store::add_all, one index write
// for all), from the place the rules checked: every folder on the way is opened without
// following links, so a folder swapped for a link since the check moves nothing from outside.
// Never fails as a whole: a finding the store refuses or cannot move becomes a pair in `failed`
// and the rest go on. When the store's stop is requested, the findings not yet reached are in
// neither list.
CleanupResult execute(const CleanupPlan& plan, const quarantine::Store& store, std::uint32_t days);

// Compact reply forms (keys in field order); fail with kInvalidUtf8Path for a path that is not
// valid UTF-8.
std::expected<Json, std::string> to_json(const Blocked& b);
std::expected<Json, std::string> to_json(const CleanupPlan& p);
std::expected<Json, std::string> to_json(const CleanupResult& r);
// Its compact text, byte for byte what dumping to_json(r) gives, written without the tree of
// every moved entry in between; fails with kInvalidUtf8Path where that dump would fail.
std::expected<std::string, std::string> to_json_text(const CleanupResult& r);

}  // namespace sorvane_core::cleanup

// The cleanup's single steps (not part of the public interface): one finding checked on its
// own, and findings moved without a plan. Callers plan with cleanup::plan and execute the plan.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "sorvane_core/cleanup.hpp"

namespace sorvane_core::cleanup {

// Checks one finding against the safety rules in order: success, or the refusal text of
// the first rule it fails. `all` are all findings of the scan report; `pgrep` is the process
// probe's program.
std::expected<void, std::string> validate(
    const Env& env, const settings::Settings& settings, const FoundItem& item,
    const std::vector<FoundItem>& all, const std::filesystem::path& pgrep = procs::kDefaultPgrep);

// Moves accepted findings without a plan: each is moved from its own path, which then must not
// pass through a link.
CleanupResult execute(const std::vector<FoundItem>& accepted, const quarantine::Store& store,
                      std::uint32_t days);

}  // namespace sorvane_core::cleanup

// The scan's steps (not part of the public interface): the rule kinds, the protected folders as
// a scan resolves them, the stale-project and protected-total walk, and the removal of nested
// findings. scan::scan and scan::scan_with put them together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_core/catalog.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/scan.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::scan {

// The result of one catalog rule: its findings in the order its kind produces them (sizes of 0
// included) and its warning texts (only `children_of` adds one, at most one per rule).
struct RuleOut {
    std::vector<FoundItem> items;
    std::vector<std::string> warnings;
};

// The warning of a folder that exists but cannot be listed.
inline constexpr const char* kNoAccessWarning =
    "Sem acesso a {} ({}). Conceda Acesso Total ao Disco ao Sorvane.";

// Turns one rule into findings. Reads only the file system; never fails.
RuleOut run_rule(const Env& env, const catalog::Rule& rule);

// A finding of `rule` at `path`: id from the rule id and the path, age from the path itself.
FoundItem mk_item(const catalog::Rule& rule, const std::filesystem::path& path, std::string label,
                  std::uint64_t size);

// The last component when it is a normal name, as text; otherwise the whole path as text
// ("/" for the root). Invalid UTF-8 becomes U+FFFD.
std::string name_of(const std::filesystem::path& p);

// Whether `text` ends with `suffix`, both lower-cased with the full Unicode mapping.
bool ends_with_ci(std::string_view text, std::string_view suffix);

// The user's protected folders as one scan uses them, resolved once so that the scan's filter,
// its totals and the cleanup planner agree.
struct ProtectedFolders {
    // Every entry in the form compared (detail::real_if_absolute): an absolute one by its real
    // path (as given when the system cannot resolve it, e.g. a folder that does not exist); a
    // relative or empty one as written, so that the empty entry holds every finding and a
    // relative one none. Findings are compared by their own real paths.
    std::vector<std::filesystem::path> real;
    // The entries that exist as folders (links followed), as walk roots: the real path, written
    // under the creative folder that holds it when one does (so that both walks name the same
    // files by the same paths, also when home or that folder is reached through a link).
    std::vector<std::filesystem::path> roots;
};
ProtectedFolders resolve_protected(const Env& env,
                                   const std::vector<std::filesystem::path>& protected_dirs);

// The creative folders that exist, then the protected folders that exist as folders, sorted
// component by component without duplicates.
std::vector<std::filesystem::path> project_roots(const Env& env,
                                                 const ProtectedFolders& protected_dirs);
// The same from the settings' list (resolved here).
std::vector<std::filesystem::path> project_roots(
    const Env& env, const std::vector<std::filesystem::path>& protected_dirs);

// The stale projects and the protected total, found by one walk of each project root.
struct Projects {
    std::vector<FoundItem> stale;  // root by root in root order, bundles first
    std::uint64_t protected_bytes = 0;
};
// Walks the project roots in parallel, one task per root. Stale items are made only when
// `stale_days` is given; the protected total is measured only when the catalog's regenerable
// locations are given (the protected total leaves them out).
Projects projects(const Env& env, const ProtectedFolders& protected_dirs,
                  std::optional<std::uint64_t> stale_days,
                  const std::vector<std::filesystem::path>* regenerable);

// Creative projects nobody modified for `stale_days` days (irreplaceable, "stale-project").
std::vector<FoundItem> stale_projects(const Env& env,
                                      const std::vector<std::filesystem::path>& protected_dirs,
                                      std::uint64_t stale_days);

// Allocated bytes of files with a protected extension under the project roots, leaving out
// skip folders and the catalog's regenerable locations. A root lying inside another root is
// counted once.
std::uint64_t protected_total(const Env& env, const settings::Settings& settings,
                              const catalog::Catalog& catalog);

// Orders the items by the number of components of their path (stable) and drops every item
// whose path lies under (or equals) the path of an already kept item of the same class.
std::vector<FoundItem> drop_nested(std::vector<FoundItem> items);

}  // namespace sorvane_core::scan

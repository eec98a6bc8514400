// The scan: every finding of the rule catalog, the stale creative projects, the health check's
// issues and fix items, the byte totals and the scan's times, as one ScanReport.
//
// Nothing here keeps state between calls or writes to the disk. Every parallel step runs on the
// process-wide TBB pool and collects its results by position (rules in catalog order, a folder's
// children in listing order, stale-project roots in root order), so a report does not depend on
// scheduling. No step fails: unreadable or vanished entries are left out or count 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane_core/catalog.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/health.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::scan {

struct ScanOptions {
    // A creative project is stale from this many whole days without modification.
    std::uint64_t stale_days = 90;
    // Measure the protected total (the most expensive walk); 0 when clear.
    bool measure_protected = true;
    // Run the health check and merge its issues and fix items.
    bool include_health = true;
    // The programs and figures the health check uses (the real system's by default).
    health::Options health;
};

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
// its totals and the cleanup planner agree. Relative entries are left out (they stay in the
// settings file; the planner refuses them too).
struct ProtectedFolders {
    // Every absolute entry by its real path (as given when the system cannot resolve it, e.g. a
    // folder that does not exist): what findings are compared with, by their own real paths.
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

// Parses the built-in catalog afresh and runs scan_with. A built-in catalog that does not read
// is a defect of the build: catalog::CatalogError escapes.
ScanReport scan(const Env& env, const settings::Settings& settings, const ScanOptions& opts);

// The pipeline on an already parsed catalog.
ScanReport scan_with(const Env& env, const settings::Settings& settings, const ScanOptions& opts,
                     const catalog::Catalog& catalog);

}  // namespace sorvane_core::scan

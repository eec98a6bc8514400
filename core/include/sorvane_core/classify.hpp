// Path classification: how safe removing a path would be, from the catalog's locations, the
// user's protected folders and the protected file extensions.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "sorvane_core/catalog.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::detail {
class FolderIndex;
}

namespace sorvane_core::classify {

// A classification context for one operation (one folder map, one scan's protected total).
// Read-only once built: share it by reference between threads freely.
struct ClassifyCtx {
    // Locations of the regenerable rules, expanded, in catalog order (duplicates kept).
    std::vector<std::filesystem::path> regenerable_locations;
    // Locations of every other rule (recoverable, irreplaceable), expanded, in catalog order.
    std::vector<std::filesystem::path> recoverable_locations;
    // The settings' protected folders as written: not expanded, not canonical.
    std::vector<std::filesystem::path> protected_folders;
    // protected_folders indexed by the constructors below, so that a path is checked in time
    // that does not grow with their number.
    std::shared_ptr<const detail::FolderIndex> protected_index;

    // Context from the built-in catalog. Throws catalog::CatalogError when it does not read.
    static ClassifyCtx make(const Env& env, const settings::Settings& settings);

    // Context from an already read catalog.
    static ClassifyCtx with_catalog(const Env& env, const settings::Settings& settings,
                                    const catalog::Catalog& cat);

    // The same context for classifying canonical paths: every absolute location and protected
    // folder by its real path (as given when it cannot be resolved); relative and empty entries
    // as given.
    ClassifyCtx resolved() const;

    // First that holds: under a protected folder -> irreplaceable; under a regenerable location
    // -> regenerable; protected extension -> irreplaceable; under a recoverable location ->
    // recoverable; otherwise irreplaceable.
    RiskClass classify(const std::filesystem::path& p) const;
};

// The 52 protected extensions (lower case): camera raw, video, audio, creative projects.
extern const std::array<std::string_view, 52> kProtectedExts;

// True when the last component's extension, lower-cased, is one of kProtectedExts. No extension
// for names without a dot or whose only dot leads (".mov"); false for an empty path, the root,
// a trailing ".." and an extension that is not valid UTF-8.
bool is_protected_ext(const std::filesystem::path& p);

// The same test on one entry name (no separators), without building a path: for walks.
bool is_protected_name(std::string_view name);

}  // namespace sorvane_core::classify

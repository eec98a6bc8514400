// The size map of one folder: its direct entries with their allocated sizes and risk classes,
// largest first.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <vector>

#include "sorvane_core/env.hpp"
#include "sorvane_core/os_error.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/types.hpp"

namespace sorvane_core::map {

// Lists `folder` one level deep (a link at `folder` itself is followed) and returns at most
// `limit` entries, largest `size_bytes` first; entries of equal size keep their listing order.
// Symbolic links inside the folder are left out. Entries are read relative to the open folder;
// a folder entry is measured with the size of its whole tree (as disk::dir_size); each entry is
// classed by one classification context built from `env` and the settings' protected folders.
// Entries are measured in parallel on the oneTBB pool; the call returns when all are done.
//
// The only error is the system error of opening the listing (missing path, not a folder,
// access refused). `folder` is used as given: entry paths are
// `folder` joined with the entry's name, not made canonical.
std::expected<std::vector<MapNode>, OsError> map_dir(const Env& env,
                                                     const settings::Settings& settings,
                                                     const std::filesystem::path& folder,
                                                     std::size_t limit);

// The same for a folder given by its canonical path, the path a caller has checked (the map
// command confines it to the home folder). The folder is opened one component at a time,
// refusing a symbolic link at every one (the system's error for a link where a folder is
// wanted), so
// the folder listed is the one that path named when it was checked, never one a link swapped
// in since; its entries are then read relative to that open folder. Entries are classified
// against the real paths of the catalog's locations and the protected folders.
std::expected<std::vector<MapNode>, OsError> map_canonical(const Env& env,
                                                           const settings::Settings& settings,
                                                           const std::filesystem::path& folder,
                                                           std::size_t limit);

}  // namespace sorvane_core::map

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
// Symbolic links inside the folder are left out. A folder entry is measured with
// disk::dir_size of its whole tree; each entry is classed by one classification context built
// from `env` and the settings' protected folders. Entries are measured in parallel on the
// oneTBB pool; the call returns when all are done.
//
// The only error is the system error of opening the listing (missing path, not a folder,
// access refused). `folder` is used as given: entry paths are
// `folder` joined with the entry's name, not made canonical.
std::expected<std::vector<MapNode>, OsError> map_dir(const Env& env,
                                                     const settings::Settings& settings,
                                                     const std::filesystem::path& folder,
                                                     std::size_t limit);

}  // namespace sorvane_core::map

// The scan: every finding of the rule catalog, the stale creative projects, the health check's
// issues and fix items, the byte totals and the scan's times, as one ScanReport.
//
// Nothing here keeps state between calls or writes to the disk. Every parallel step runs on the
// process-wide TBB pool and collects its results by position (rules in catalog order, a folder's
// children in listing order, stale-project roots in root order), so a report does not depend on
// scheduling. No step fails: unreadable or vanished entries are left out or count 0.
#pragma once

#include <cstdint>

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

// Parses the built-in catalog afresh and runs scan_with. A built-in catalog that does not read
// is a defect of the build: catalog::CatalogError escapes.
ScanReport scan(const Env& env, const settings::Settings& settings, const ScanOptions& opts);

// The pipeline on an already parsed catalog.
ScanReport scan_with(const Env& env, const settings::Settings& settings, const ScanOptions& opts,
                     const catalog::Catalog& catalog);

}  // namespace sorvane_core::scan

// The scan pipeline: rules in parallel, the protected-folder filter, stale projects, nested
// findings dropped, the health check merged, the size sort and the totals.
#include "sorvane_core/scan.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "file_system.hpp"
#include "folder_index.hpp"
#include "scan_steps.hpp"
#include "sorvane_core/classify.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::scan {

namespace fs = std::filesystem;

FoundItem mk_item(const catalog::Rule& rule, const fs::path& path, std::string label,
                  std::uint64_t size) {
    FoundItem item;
    // The path's own bytes: names shown alike (bytes that are not UTF-8) keep their own ids.
    item.id = disk::short_hash(rule.id + "|" + path.native());
    item.rule_id = rule.id;
    item.app = rule.app;
    item.label = std::move(label);
    item.description = rule.description;
    item.cls = rule.cls;
    item.path = path;
    item.size_bytes = size;
    item.age_days = disk::age_days(path);
    item.requires_closed = rule.processes;
    return item;
}

std::string name_of(const fs::path& p) {
    const auto comp = detail::last_normal_component(p.native());
    return text::lossy(comp ? *comp : std::string_view(p.native()));
}

bool ends_with_ci(std::string_view text_in, std::string_view suffix) {
    if (suffix.empty()) return true;
    return text::lower(text_in).ends_with(text::lower(suffix));
}

std::vector<FoundItem> drop_nested(std::vector<FoundItem> items) {
    struct Entry {
        std::vector<std::string_view> comps;
        std::size_t index;
    };
    std::vector<Entry> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        order.push_back({paths::components(items[i].path.native()), i});
    }
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.comps.size() < b.comps.size();
    });

    // The kept paths of each class, as their components joined by NUL (which no name holds), so
    // "lies under a kept item" is a lookup of each leading run of the item's components.
    std::unordered_set<std::string> kept_keys[3];
    std::vector<FoundItem> out;
    out.reserve(items.size());
    std::string key;
    for (const Entry& e : order) {
        auto& kept = kept_keys[static_cast<std::size_t>(items[e.index].cls)];
        key.clear();
        bool nested = kept.contains(key);  // the empty path lies above everything
        for (std::size_t k = 0; k < e.comps.size() && !nested; ++k) {
            if (k > 0) key.push_back('\0');
            key.append(e.comps[k]);
            nested = kept.contains(key);
        }
        if (nested) continue;
        kept.insert(key);
        out.push_back(std::move(items[e.index]));
    }
    return out;
}

namespace {

// Where a finding really lies, as the cleanup planner compares it: its real path, or the path
// as given when the system cannot resolve it.
fs::path real_or_given(const fs::path& p) {
    auto r = paths::real_path(p);
    return r ? std::move(*r) : p;
}

}  // namespace

ScanReport scan_with(const Env& env, const settings::Settings& settings, const ScanOptions& opts,
                     const catalog::Catalog& catalog) {
    const auto started = std::chrono::steady_clock::now();
    const ProtectedFolders protected_dirs = resolve_protected(env, settings.protected_dirs);
    const detail::FolderIndex prot(protected_dirs.real);
    std::vector<fs::path> regenerable;
    if (opts.measure_protected) {
        regenerable =
            classify::ClassifyCtx::with_catalog(env, settings, catalog).regenerable_locations;
    }
    ScanReport report;

    // The three searches do not depend on one another: the rules (in parallel, collected by
    // position), the walk of the project roots (stale projects and the protected total
    // together) and the health check run at the same time.
    std::vector<RuleOut> outs(catalog.rules.size());
    Projects found;
    health::Result health_found;
    tbb::parallel_invoke(
        [&] {
            tbb::parallel_for(std::size_t{0}, catalog.rules.size(),
                              [&](std::size_t i) { outs[i] = run_rule(env, catalog.rules[i]); });
        },
        [&] {
            found = projects(env, protected_dirs, opts.stale_days,
                             opts.measure_protected ? &regenerable : nullptr);
        },
        [&] {
            if (opts.include_health) health_found = health::check(env, opts.health);
        });

    std::vector<FoundItem> items;
    for (auto& o : outs) {
        for (auto& item : o.items) {
            if (item.size_bytes == 0) continue;
            if (!prot.empty() && prot.first_overlap(real_or_given(item.path))) continue;
            items.push_back(std::move(item));
        }
        for (auto& w : o.warnings) report.warnings.push_back(std::move(w));
    }
    outs.clear();

    // Stale projects are searched inside protected folders too and are never size-filtered.
    for (auto& item : found.stale) items.push_back(std::move(item));
    items = drop_nested(std::move(items));

    if (opts.include_health) {
        report.issues = std::move(health_found.issues);
        for (auto& fix : health_found.fixes) {
            if (prot.empty() || !prot.holds(real_or_given(fix.path))) {
                items.push_back(std::move(fix));
            }
        }
    }

    std::stable_sort(items.begin(), items.end(), [](const FoundItem& a, const FoundItem& b) {
        return a.size_bytes > b.size_bytes;
    });
    for (const auto& item : items) {
        if (item.cls == RiskClass::regenerable) report.totals.regenerable_bytes += item.size_bytes;
        if (item.cls == RiskClass::recoverable) report.totals.recoverable_bytes += item.size_bytes;
    }
    report.items = std::move(items);
    report.totals.protected_bytes = opts.measure_protected ? found.protected_bytes : 0;

    report.scanned_at = static_cast<std::int64_t>(disk::now_secs());
    const auto took = std::chrono::steady_clock::now() - started;
    report.took_ms = took.count() < 0
                         ? 0
                         : static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    return report;
}

ScanReport scan(const Env& env, const settings::Settings& settings, const ScanOptions& opts) {
    auto parsed = catalog::parse(catalog::embedded_text());
    if (!parsed) throw catalog::CatalogError(parsed.error());
    return scan_with(env, settings, opts, *parsed);
}

}  // namespace sorvane_core::scan

// Stale creative projects and the protected total: two walks of the project roots (the
// creative folders and the user's protected folders), one TBB task per root.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "file_system.hpp"
#include "sorvane_core/classify.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/scan.hpp"
#include "sorvane_core/text.hpp"
#include "sorvane_core/walk.hpp"

namespace sorvane_core::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kBundleExts = {"band", "logicx", "fcpbundle"};
constexpr std::array<std::string_view, 10> kProjectExts = {
    "aep", "als", "cpr", "drp", "ptx", "xcf", "aepx", "lrcat", "blend", "prproj"};
constexpr std::size_t kStaleMaxDepth = 6;
constexpr std::int64_t kSecondsPerDay = 86'400;

// The lower-cased extension of a name, or empty when it has none or it is not valid UTF-8.
std::string lower_ext(std::string_view name) {
    const auto ext = detail::extension(name);
    if (!ext || !text::is_valid_utf8(*ext)) return {};
    return text::lower(*ext);
}

template <std::size_t N>
bool has_ext(std::string_view name, const std::array<std::string_view, N>& exts) {
    if (!detail::extension(name)) return false;
    const std::string e = lower_ext(name);
    return std::find(exts.begin(), exts.end(), e) != exts.end();
}

bool same_components(const fs::path& a, const fs::path& b) {
    return paths::compare(a.native(), b.native()) == 0;
}

// Whole days from `t` to `now`, 0 when `t` lies after now.
std::uint64_t whole_days(std::chrono::system_clock::time_point t,
                         std::chrono::system_clock::time_point now) {
    if (t >= now) return 0;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - t).count();
    return static_cast<std::uint64_t>(secs / kSecondsPerDay);
}

Found find_projects(const fs::path& root) {
    Found found;
    std::unordered_map<std::string, std::size_t> group_of;  // folder bytes -> index in groups
    walk::Walker w(root, walk::Options{0, kStaleMaxDepth});
    while (w.next()) {
        if (w.is_error()) continue;
        if (w.is_dir() && has_ext(w.name(), kBundleExts)) {
            found.bundles.push_back(w.path());
            w.skip_current_dir();
            continue;
        }
        if (w.is_dir()) {
            if (w.depth() >= 1 && disk::is_skip_dir(text::lossy(w.name()))) w.skip_current_dir();
            continue;
        }
        if (!w.is_file() || !has_ext(w.name(), kProjectExts)) continue;
        fs::path file = w.path();
        if (!file.has_parent_path() || !file.has_relative_path()) continue;
        struct ::stat st {};
        if (!w.lstat(st)) continue;
        const auto t = detail::mtime_of(st);
        fs::path folder = file.parent_path();
        auto [it, inserted] = group_of.try_emplace(folder.native(), found.groups.size());
        if (inserted) {
            found.groups.push_back(
                Found::Group{std::move(folder), {}, std::chrono::system_clock::time_point{}});
        }
        Found::Group& g = found.groups[it->second];
        g.files.push_back(std::move(file));
        g.latest = std::max(g.latest, t);
    }
    return found;
}

FoundItem stale_item(const fs::path& path, std::uint64_t size, std::uint64_t age) {
    FoundItem item;
    item.id = disk::short_hash("stale-project|" + text::of_path(path));
    item.rule_id = "stale-project";
    item.app = "Projetos";
    item.label = "Projeto parado: " + name_of(path);
    item.description = "Sem modificação há " + std::to_string(age) +
                       " dias. Só é possível arquivar, nunca apagar.";
    item.cls = RiskClass::irreplaceable;
    item.path = path;
    item.size_bytes = size;
    item.age_days = age;
    return item;
}

// Whether the path lies under one of the locations. Only for entries of a walk whose parent is
// known not to lie under any: such an entry can only lie under a location whose last component
// is the entry's own name, so the full test runs only on that match.
bool entry_in(const fs::path& p, std::string_view name, const std::vector<fs::path>& locs,
              const std::vector<std::string_view>& loc_names) {
    for (std::size_t i = 0; i < locs.size(); ++i) {
        if (loc_names[i] == name && paths::is_under(p, locs[i])) return true;
    }
    return false;
}

std::uint64_t protected_bytes_of_root(const fs::path& root, const std::vector<fs::path>& fences,
                                      const std::vector<std::string_view>& fence_names,
                                      const std::vector<fs::path>& regenerable) {
    if (std::any_of(regenerable.begin(), regenerable.end(),
                    [&](const fs::path& loc) { return paths::is_under(root, loc); })) {
        return 0;
    }
    std::uint64_t total = 0;
    walk::Walker w(root);
    while (w.next()) {
        if (w.is_error() || w.depth() == 0) continue;
        const std::string_view name = w.name();
        if (w.is_dir()) {
            // Skip names, regenerable locations, and other roots (walked by their own task).
            if (disk::is_skip_dir(text::lossy(name)) ||
                entry_in(w.path(), name, fences, fence_names)) {
                w.skip_current_dir();
            }
            continue;
        }
        // A file whose extension is protected is never a skip name, so only the locations can
        // refuse it (a location may name a file).
        if (!w.is_file() || !detail::extension(name)) continue;
        if (!classify::is_protected_name(name)) continue;
        if (entry_in(w.path(), name, fences, fence_names)) continue;
        struct ::stat st {};
        if (w.lstat(st)) total += detail::allocated_bytes(st);
    }
    return total;
}

std::vector<std::string_view> last_names(const std::vector<fs::path>& ps) {
    std::vector<std::string_view> out;
    out.reserve(ps.size());
    for (const auto& p : ps) {
        // A location without a normal last component can never be met below a root that does
        // not already lie under it; the empty name matches no entry.
        out.push_back(detail::last_normal_component(p.native()).value_or(std::string_view()));
    }
    return out;
}

}  // namespace

std::vector<fs::path> project_roots(const Env& env, const std::vector<fs::path>& protected_dirs) {
    std::vector<fs::path> roots = env.creative_roots();
    for (const auto& p : protected_dirs) {
        struct ::stat st {};
        if (!paths::has_nul(p.native()) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            roots.push_back(p);
        }
    }
    std::stable_sort(roots.begin(), roots.end(), [](const fs::path& a, const fs::path& b) {
        return paths::compare(a.native(), b.native()) < 0;
    });
    roots.erase(std::unique(roots.begin(), roots.end(), same_components), roots.end());
    return roots;
}

std::vector<FoundItem> stale_projects(const Env& env, const std::vector<fs::path>& protected_dirs,
                                      std::uint64_t stale_days) {
    const auto roots = project_roots(env, protected_dirs);
    std::vector<Found> found(roots.size());
    tbb::parallel_for(std::size_t{0}, roots.size(),
                      [&](std::size_t i) { found[i] = find_projects(roots[i]); });

    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> not_projects = roots;  // a root or home is never itself a project
    not_projects.push_back(env.home_dir);

    std::vector<FoundItem> items;
    for (const Found& f : found) {
        for (const auto& bundle : f.bundles) {
            struct ::stat st {};
            if (::lstat(bundle.c_str(), &st) != 0) continue;
            const std::uint64_t age = whole_days(detail::mtime_of(st), now);
            if (age < stale_days) continue;
            items.push_back(stale_item(bundle, disk::dir_size(bundle), age));
        }
        for (const auto& g : f.groups) {
            const std::uint64_t age = whole_days(g.latest, now);
            if (age < stale_days) continue;
            const bool is_root =
                std::any_of(not_projects.begin(), not_projects.end(),
                            [&](const fs::path& r) { return same_components(g.folder, r); });
            if (is_root) {
                std::uint64_t size = 0;
                for (const auto& file : g.files) size += disk::path_size(file);
                items.push_back(stale_item(g.files.front(), size, age));
            } else {
                items.push_back(stale_item(g.folder, disk::dir_size(g.folder), age));
            }
        }
    }
    return items;
}

std::uint64_t protected_total(const Env& env, const settings::Settings& settings,
                              const catalog::Catalog& catalog) {
    const auto ctx = classify::ClassifyCtx::with_catalog(env, settings, catalog);
    const auto roots = project_roots(env, settings.protected_dirs);

    // Each root's walk stops at the regenerable locations and at every other root lying inside
    // it, so files under a nested root are counted once, by the nested root's own walk.
    std::vector<std::uint64_t> totals(roots.size(), 0);
    tbb::parallel_for(std::size_t{0}, roots.size(), [&](std::size_t i) {
        std::vector<fs::path> fences = ctx.regenerable_locations;
        for (std::size_t j = 0; j < roots.size(); ++j) {
            if (j != i && paths::is_under(roots[j], roots[i])) fences.push_back(roots[j]);
        }
        totals[i] = protected_bytes_of_root(roots[i], fences, last_names(fences),
                                            ctx.regenerable_locations);
    });
    std::uint64_t sum = 0;
    for (auto t : totals) sum += t;
    return sum;
}

}  // namespace sorvane_core::scan

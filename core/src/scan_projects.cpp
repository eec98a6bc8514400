// Stale creative projects and the protected total: one walk of each project root (the creative
// folders and the user's protected folders) serves both, one TBB task per root.
//
// The stale search looks 6 levels deep and never inside a project bundle; the protected total
// looks everywhere except skip folders, the catalog's regenerable locations and other roots
// lying inside the root. A root's walk is therefore the stale search's walk, and every folder
// the stale search leaves (a bundle, a folder at its last level) whose files still count for the
// protected total is measured there and then by the parallel tree walk.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "file_system.hpp"
#include "folder_index.hpp"
#include "scan_steps.hpp"
#include "sorvane_core/classify.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/scan.hpp"
#include "sorvane_core/text.hpp"
#include "sorvane_core/walk.hpp"
#include "tree_walk.hpp"

namespace sorvane_core::scan {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kBundleExts = {"band", "logicx", "fcpbundle"};
constexpr std::array<std::string_view, 10> kProjectExts = {
    "aep", "als", "cpr", "drp", "ptx", "xcf", "aepx", "lrcat", "blend", "prproj"};
constexpr std::size_t kStaleMaxDepth = 6;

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

// What the stale-project walk of one root found.
struct Found {
    struct Group {
        fs::path folder;
        std::vector<fs::path> files;  // walk order
        detail::FileTime latest;      // the latest modification time of its files
    };
    std::vector<fs::path> bundles;  // walk order
    std::vector<Group> groups;      // in the order their folders were first met
};

// The places the protected total does not count below one root: the catalog's regenerable
// locations and the other roots lying inside this one (walked by their own task).
class Fences {
  public:
    explicit Fences(std::vector<fs::path> places) : places_(std::move(places)), index_(places_) {
        for (const auto& p : places_) {
            // A place without a normal last component can never be met below a root that does
            // not already lie under it; the empty name matches no entry.
            names_.insert(detail::last_normal_component(p.native()).value_or(std::string_view()));
        }
    }

    // Whether an entry lies under one of the places. Only for entries of a walk whose folder is
    // known not to lie under any: such an entry can only lie under a place whose last component
    // is the entry's own name, so the path is made and looked up only on that match.
    template <class MakePath>
    bool hold(std::string_view name, const MakePath& path) const {
        return names_.contains(name) && index_.holds(fs::path(path()));
    }

  private:
    std::vector<fs::path> places_;
    std::unordered_set<std::string_view> names_;  // views into places_
    detail::FolderIndex index_;
};

// Whether a regular file of this name counts for the protected total (fences aside).
bool protected_file(std::string_view name) {
    return detail::extension(name) && classify::is_protected_name(name);
}

// The protected total's choices for the parallel tree walk below a folder it counts in.
struct ProtectedFiles {
    const Fences& fences;

    template <class MakePath>
    bool enter(std::string_view name, const MakePath& path) const {
        return !disk::is_skip_dir(name) && !fences.hold(name, path);
    }
    // A file whose extension is protected is never a skip name, so only the fences can refuse
    // it (a regenerable location may name a file).
    template <class MakePath>
    bool count(std::string_view name, const MakePath& path) const {
        return protected_file(name) && !fences.hold(name, path);
    }
};

// What the walk of one root gives both searches.
struct RootWalk {
    Found found;
    std::uint64_t protected_bytes = 0;
};

// The protected bytes of the tree of the folder the walker stands on, which the walker does not
// enter itself: opened relative to its open parent when there is one.
std::uint64_t protected_below(const walk::Walker& w, const Fences& fences) {
    using detail::Folder;
    using detail::Links;
    const std::string name(w.name());
    auto dir = w.depth() == 0       ? Folder::open(w.path_bytes(), Links::follow)
               : w.parent_fd() >= 0 ? Folder::open_in(w.parent_fd(), name.c_str(), Links::refuse)
                                    : Folder::open(w.path_bytes(), Links::refuse);
    if (!dir) return 0;
    return detail::tree_sum(std::move(*dir), w.path_bytes(), ProtectedFiles{fences});
}

// Walks one root for both searches. `fences` is null when the protected total is not measured.
RootWalk walk_root(const fs::path& root, const Fences* fences,
                   const std::vector<fs::path>& regenerable) {
    RootWalk out;
    Found& found = out.found;
    std::unordered_map<std::string, std::size_t> group_of;  // folder bytes -> index in groups
    // counts[d]: whether the protected total counts inside the folder entered at depth d.
    std::array<bool, kStaleMaxDepth + 1> counts{};
    walk::Walker w(root, walk::Options{0, kStaleMaxDepth});
    while (w.next()) {
        if (w.is_error()) continue;
        const std::size_t d = w.depth();
        const std::string_view name = w.name();
        const auto path = [&] { return w.path_bytes(); };
        if (d == 0) {
            // A root lying inside a regenerable location contributes nothing.
            counts[0] = fences != nullptr && std::none_of(regenerable.begin(), regenerable.end(),
                                                          [&](const fs::path& loc) {
                                                              return paths::is_under(root, loc);
                                                          });
            if (w.is_dir() && has_ext(name, kBundleExts)) {
                // A bundle is never searched inside for stale projects: the root itself is one.
                found.bundles.push_back(w.path());
                w.skip_current_dir();
                if (counts[0]) out.protected_bytes += protected_below(w, *fences);
            }
            continue;
        }
        const bool parent_counts = counts[d - 1];
        if (w.is_dir()) {
            const bool bundle = has_ext(name, kBundleExts);
            if (bundle) {
                found.bundles.push_back(w.path());
            } else if (disk::is_skip_dir(name)) {
                w.skip_current_dir();  // neither search enters a skip folder
                continue;
            }
            const bool inner_counts = parent_counts && !fences->hold(name, path);
            if (bundle || d == kStaleMaxDepth) {
                // The stale search stops here; the protected total goes on below.
                w.skip_current_dir();
                if (inner_counts) out.protected_bytes += protected_below(w, *fences);
                continue;
            }
            counts[d] = inner_counts;
            continue;
        }
        if (!w.is_file()) continue;
        const bool project = has_ext(name, kProjectExts);
        const bool counted = parent_counts && protected_file(name) && !fences->hold(name, path);
        if (!project && !counted) continue;
        struct ::stat st {};
        if (!w.lstat(st)) continue;
        if (counted) out.protected_bytes += detail::allocated_bytes(st);
        if (!project) continue;
        fs::path file = w.path();
        if (!file.has_parent_path() || !file.has_relative_path()) continue;
        const detail::FileTime t = detail::mtime_of(st);
        fs::path folder = file.parent_path();
        auto [it, inserted] = group_of.try_emplace(folder.native(), found.groups.size());
        if (inserted) found.groups.push_back(Found::Group{std::move(folder), {}, {}});
        Found::Group& g = found.groups[it->second];
        g.files.push_back(std::move(file));
        g.latest = std::max(g.latest, t);
    }
    return out;
}

FoundItem stale_item(const fs::path& path, std::uint64_t size, std::uint64_t age) {
    FoundItem item;
    item.id = disk::short_hash("stale-project|" + path.native());  // the bytes, as in mk_item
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

// The stale items of every root's findings, root by root, bundles first; sized in parallel.
std::vector<FoundItem> stale_items(const Env& env, const std::vector<fs::path>& roots,
                                   const std::vector<Found>& found, std::uint64_t stale_days) {
    const detail::FileTime now = detail::file_time(std::chrono::system_clock::now());
    std::vector<fs::path> not_projects = roots;  // a root or home is never itself a project
    not_projects.push_back(env.home_dir);
    const detail::FolderIndex not_project_index(not_projects);

    // What to make, in order; sizes are filled in afterwards.
    struct Pending {
        const fs::path* path;
        const std::vector<fs::path>* files;  // set: the sum of these files' sizes
        std::uint64_t age;
        std::uint64_t size = 0;
    };
    std::vector<Pending> pending;
    for (const Found& f : found) {
        for (const auto& bundle : f.bundles) {
            struct ::stat st {};
            if (::lstat(bundle.c_str(), &st) != 0) continue;
            const std::uint64_t age = detail::whole_days(detail::mtime_of(st), now);
            if (age < stale_days) continue;
            pending.push_back({&bundle, nullptr, age});
        }
        for (const auto& g : f.groups) {
            const std::uint64_t age = detail::whole_days(g.latest, now);
            if (age < stale_days) continue;
            if (not_project_index.has(g.folder)) {
                pending.push_back({&g.files.front(), &g.files, age});
            } else {
                pending.push_back({&g.folder, nullptr, age});
            }
        }
    }
    tbb::parallel_for(std::size_t{0}, pending.size(), [&](std::size_t i) {
        Pending& p = pending[i];
        if (p.files == nullptr) {
            p.size = disk::dir_size(*p.path);
        } else {
            for (const auto& file : *p.files) p.size += disk::path_size(file);
        }
    });
    std::vector<FoundItem> items;
    items.reserve(pending.size());
    for (const Pending& p : pending) items.push_back(stale_item(*p.path, p.size, p.age));
    return items;
}

// The real path of a path when the system can resolve it, else the path as given.
fs::path real_or_given(const fs::path& p) {
    auto r = paths::real_path(p);
    return r ? std::move(*r) : p;
}

}  // namespace

ProtectedFolders resolve_protected(const Env& env, const std::vector<fs::path>& dirs) {
    ProtectedFolders out;
    // The creative folders with their real paths and the number of components of those, to
    // write a protected folder lying inside one under that folder's own path.
    struct Creative {
        fs::path path;
        fs::path real;
        std::size_t len;
    };
    std::vector<Creative> creative;
    for (auto& c : env.creative_roots()) {
        fs::path real = real_or_given(c);
        const std::size_t len = paths::components(real.native()).size();
        creative.push_back({std::move(c), std::move(real), len});
    }
    out.real.reserve(dirs.size());
    for (const fs::path& dir : dirs) {
        out.real.push_back(detail::real_if_absolute(dir));
        // Only an absolute entry names a folder to walk: a relative one would be looked up from
        // the working folder, which has nothing to do with the user's files.
        if (!dir.is_absolute() || paths::has_nul(dir.native())) continue;
        struct ::stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const fs::path& real = out.real.back();
        const Creative* best = nullptr;
        for (const auto& c : creative) {
            if (paths::is_under(real, c.real) && (best == nullptr || c.len > best->len)) best = &c;
        }
        if (best == nullptr) {
            out.roots.push_back(real);
            continue;
        }
        fs::path root = best->path;
        const auto comps = paths::components(real.native());
        for (std::size_t i = best->len; i < comps.size(); ++i) root /= std::string(comps[i]);
        out.roots.push_back(std::move(root));
    }
    return out;
}

std::vector<fs::path> project_roots(const Env& env, const ProtectedFolders& protected_dirs) {
    std::vector<fs::path> roots = env.creative_roots();
    roots.insert(roots.end(), protected_dirs.roots.begin(), protected_dirs.roots.end());
    std::stable_sort(roots.begin(), roots.end(), [](const fs::path& a, const fs::path& b) {
        return paths::compare(a.native(), b.native()) < 0;
    });
    roots.erase(std::unique(roots.begin(), roots.end(), same_components), roots.end());
    return roots;
}

std::vector<fs::path> project_roots(const Env& env, const std::vector<fs::path>& protected_dirs) {
    return project_roots(env, resolve_protected(env, protected_dirs));
}

Projects projects(const Env& env, const ProtectedFolders& protected_dirs,
                  std::optional<std::uint64_t> stale_days,
                  const std::vector<fs::path>* regenerable) {
    const auto roots = project_roots(env, protected_dirs);
    std::vector<RootWalk> walks(roots.size());
    static const std::vector<fs::path> kNone;
    const std::vector<fs::path>& regen = regenerable != nullptr ? *regenerable : kNone;
    tbb::parallel_for(std::size_t{0}, roots.size(), [&](std::size_t i) {
        std::optional<Fences> fences;
        if (regenerable != nullptr) {
            // Each root's count stops at the regenerable locations and at every other root lying
            // inside it, so files under a nested root are counted once, by its own walk. The
            // roots are sorted component by component without duplicates, so those lying inside
            // this one are the ones right after it.
            std::vector<fs::path> places = regen;
            for (std::size_t j = i + 1; j < roots.size() && paths::is_under(roots[j], roots[i]);
                 ++j) {
                places.push_back(roots[j]);
            }
            fences.emplace(std::move(places));
        }
        walks[i] = walk_root(roots[i], fences ? &*fences : nullptr, regen);
    });

    Projects out;
    std::vector<Found> found;
    found.reserve(walks.size());
    for (auto& w : walks) {
        out.protected_bytes += w.protected_bytes;
        found.push_back(std::move(w.found));
    }
    if (stale_days) out.stale = stale_items(env, roots, found, *stale_days);
    return out;
}

std::vector<FoundItem> stale_projects(const Env& env, const std::vector<fs::path>& protected_dirs,
                                      std::uint64_t stale_days) {
    return projects(env, resolve_protected(env, protected_dirs), stale_days, nullptr).stale;
}

std::uint64_t protected_total(const Env& env, const settings::Settings& settings,
                              const catalog::Catalog& catalog) {
    const auto ctx = classify::ClassifyCtx::with_catalog(env, settings, catalog);
    return projects(env, resolve_protected(env, settings.protected_dirs), std::nullopt,
                    &ctx.regenerable_locations)
        .protected_bytes;
}

}  // namespace sorvane_core::scan

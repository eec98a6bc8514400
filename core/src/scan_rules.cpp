// The five rule kinds: what one catalog rule finds on disk. Each call works on its own lists;
// `children_of` sizes its children in parallel on the TBB pool and keeps listing order.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include <tbb/parallel_for.h>

#include "file_system.hpp"
#include "scan_steps.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/os_error.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/scan.hpp"
#include "sorvane_core/text.hpp"
#include "sorvane_core/walk.hpp"

namespace sorvane_core::scan {

namespace fs = std::filesystem;

namespace {

// Reads the status through links (stat, not lstat), so a root that is a link to a folder is still
// walked; a path whose status cannot be read counts as no folder.
bool is_folder_following_links(const fs::path& p) {
    struct ::stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Concatenates the four parts after one reservation; for example "Caches", " (", "App", ")" gives
// "Caches (App)".
std::string join_label(std::string_view label, std::string_view sep, std::string_view name,
                       std::string_view close = {}) {
    std::string out;
    out.reserve(label.size() + sep.size() + name.size() + close.size());
    out.append(label).append(sep).append(name).append(close);
    return out;
}

// Gives one item per listed path whose own status can be read, so a dangling link still yields an
// item. A path holding a NUL byte is passed over because the C call would read it only up to that
// byte. A missing path is passed over without a warning.
void run(const Env& env, const catalog::Rule& rule, const catalog::Paths& k, RuleOut& out) {
    for (const auto& text_path : k.paths) {
        const fs::path p = env.expand(text_path);
        struct ::stat st {};
        if (paths::has_nul(p.native()) || ::lstat(p.c_str(), &st) != 0) continue;
        out.items.push_back(mk_item(rule, p, rule.label, detail::size_of(p, st)));
    }
}

// Gives one item per child of a single folder, opened through a link if the folder is one. A
// missing folder gives nothing.
void run(const Env& env, const catalog::Rule& rule, const catalog::ChildrenOf& k, RuleOut& out) {
    const fs::path dir = env.expand(k.path);
    if (paths::has_nul(dir.native())) return;
    auto d = detail::Folder::open(dir.native(), detail::Links::follow);
    // The warning is added only when the folder's status can be read but the folder cannot be
    // opened.
    if (!d) {
        struct ::stat st {};
        if (::stat(dir.c_str(), &st) == 0)
            out.warnings.push_back(
                text::fill(kNoAccessWarning, {text::of_path(dir), d.error().text()}));
        return;
    }
    struct Child {
        fs::path path;
        std::string entry;  // the name as listed
        std::string name;   // as text
        std::uint64_t size = 0;
    };
    std::vector<Child> children;
    // Up to the end, or to a listing error: what was read is kept.
    while (const detail::DirEntry* e = d->next()) {
        Child c;
        c.entry = e->d_name;
        c.path = dir / c.entry;
        // Skip prefixes are matched against the text form of the name, not against the listed
        // bytes.
        c.name = name_of(c.path);
        const bool skipped =
            std::any_of(k.skip_prefixes.begin(), k.skip_prefixes.end(),
                        [&](const std::string& pre) { return c.name.starts_with(pre); });
        if (!skipped) children.push_back(std::move(c));
    }
    // Each child is sized by its own status, read relative to the listed folder (as
    // disk::path_size: a link counts 0); the children's trees are walked together.
    const detail::Fd fd = d->take_fd();
    std::vector<std::string> names;
    names.reserve(children.size());
    for (const Child& c : children) names.push_back(c.entry);
    const auto sizes =
        detail::sizes_in(fd.get(), dir.native(), detail::statuses_in(fd.get(), std::move(names)));
    for (std::size_t i = 0; i < children.size(); ++i) children[i].size = sizes[i];
    for (auto& c : children) {
        // Size 0 is dropped even when min_bytes is 0.
        if (c.size == 0 || c.size < k.min_bytes) continue;
        out.items.push_back(mk_item(rule, c.path, join_label(rule.label, ": ", c.name), c.size));
    }
}

// Works in two phases. First it walks each root for folders whose name ends in "." plus
// bundle_ext, ignoring case, and does not enter them. Then, inside each bundle, it reports every
// folder whose name exactly equals one of the subdirs.
void run(const Env& env, const catalog::Rule& rule, const catalog::BundleSubdirs& k, RuleOut& out) {
    const std::string bundle_suffix = "." + k.bundle_ext;
    for (const auto& root_text : k.roots) {
        const fs::path root = env.expand(root_text);
        if (!is_folder_following_links(root)) continue;
        std::vector<fs::path> bundles;
        walk::Walker w(root, walk::Options{0, k.max_depth});
        while (w.next()) {
            if (w.is_error() || !w.is_dir() || w.depth() == 0) continue;
            const std::string name = text::lossy(w.name());
            // The bundle test comes before the skip test, so a bundle whose name is also a skip
            // name is still found.
            if (ends_with_ci(name, bundle_suffix)) {
                bundles.push_back(w.path());
                w.skip_current_dir();
            } else if (disk::is_skip_dir(name)) {
                w.skip_current_dir();
            }
        }
        for (const auto& bundle : bundles) {
            const std::string label = join_label(rule.label, " (", name_of(bundle), ")");
            walk::Walker inner(bundle, walk::Options{1, 3});
            while (inner.next()) {
                if (inner.is_error()) continue;
                // No subdir is reported from under "Original Media". A file of that name is simply
                // ignored.
                if (inner.name() == "Original Media") {
                    if (inner.is_dir()) inner.skip_current_dir();
                    continue;
                }
                if (!inner.is_dir()) continue;
                const std::string name = text::lossy(inner.name());
                // This comparison is case-sensitive, unlike the bundle suffix.
                if (std::find(k.subdirs.begin(), k.subdirs.end(), name) == k.subdirs.end()) {
                    continue;
                }
                // A matching folder is still entered, so a matching folder nested inside another
                // match gives an item of its own.
                const fs::path p = inner.path();
                out.items.push_back(mk_item(rule, p, label, disk::dir_size(p)));
            }
        }
    }
}

void run(const Env& env, const catalog::Rule& rule, const catalog::NamedDirs& k, RuleOut& out) {
    for (const auto& root_text : k.roots) {
        const fs::path root = env.expand(root_text);
        if (!is_folder_following_links(root)) continue;
        std::vector<fs::path> found;
        walk::Walker w(root, walk::Options{0, k.max_depth});
        while (w.next()) {
            if (w.is_error() || !w.is_dir() || w.depth() == 0) continue;
            const std::string name = text::lossy(w.name());
            // For example, with suffix ".build" and exclude ".noindex.build", "A.build" matches
            // but "A.noindex.build" does not.
            const bool match =
                ends_with_ci(name, k.suffix) &&
                std::none_of(k.exclude_suffix.begin(), k.exclude_suffix.end(),
                             [&](const std::string& ex) { return ends_with_ci(name, ex); });
            if (match) {
                found.push_back(w.path());
                w.skip_current_dir();
            } else if (disk::is_skip_dir(name)) {
                w.skip_current_dir();
            }
        }
        for (const auto& p : found) {
            out.items.push_back(
                mk_item(rule, p, join_label(rule.label, " (", name_of(p), ")"), disk::dir_size(p)));
        }
    }
}

// Keeps the regular files whose allocated bytes reach min_bytes and whose age reaches
// min_age_days. A file with no age (a modification time in the future) is left out.
void run(const Env& env, const catalog::Rule& rule, const catalog::OldFiles& k, RuleOut& out) {
    struct Candidate {
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Candidate> kept;
    walk::Walker w(env.expand(k.path), walk::Options{0, k.max_depth});
    while (w.next()) {
        if (w.is_error() || !w.is_file()) continue;
        struct ::stat st {};
        if (!w.lstat(st)) continue;
        const std::uint64_t size = detail::allocated_bytes(st);
        if (size < k.min_bytes) continue;
        const auto age = detail::age_days_of(st);
        if (!age || *age < k.min_age_days) continue;
        kept.push_back({w.path(), size});
    }
    // The stable sort keeps walk order among equal sizes. For example, sizes 5, 9, 5 with
    // max_items 2 keep 9, then the first 5.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
    if (kept.size() > k.max_items) kept.resize(k.max_items);
    for (auto& c : kept) {
        out.items.push_back(
            mk_item(rule, c.path, join_label(rule.label, ": ", name_of(c.path)), c.size));
    }
}

}  // namespace

// The overload is chosen by the rule's kind; each overload only appends to `out`.
RuleOut run_rule(const Env& env, const catalog::Rule& rule) {
    RuleOut out;
    std::visit([&](const auto& k) { run(env, rule, k, out); }, rule.kind);
    return out;
}

}  // namespace sorvane_core::scan

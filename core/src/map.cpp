#include "sorvane_core/map.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "file_system.hpp"
#include "sorvane_core/classify.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::map {

namespace {

// The names directly inside `folder` in the system's listing order, or the error of opening
// the listing. A link at `folder` itself is followed (open without O_NOFOLLOW). A read error in
// the middle of the listing ends it with the entries read so far.
std::expected<std::vector<std::string>, OsError> list_names(const std::filesystem::path& folder) {
    auto dir = detail::Folder::open(folder.native(), detail::Links::follow);
    if (!dir) return std::unexpected(dir.error());
    std::vector<std::string> names;
    // The listing ends at its end or at an entry that cannot be read.
    while (const dirent* e = dir->next()) names.emplace_back(e->d_name);
    return names;
}

// One entry turned into a node; empty when its own status cannot be read or it is a link.
std::optional<MapNode> make_node(const classify::ClassifyCtx& ctx,
                                 const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path path = folder / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
    MapNode node;
    node.name = text::lossy(name);
    // Sized from the status just read: a folder that vanished since counts 0 but stays listed.
    node.size_bytes = detail::size_of(path, st);
    node.is_dir = S_ISDIR(st.st_mode);
    node.cls = ctx.classify(path);
    node.path = std::move(path);
    return node;
}

}  // namespace

std::expected<std::vector<MapNode>, OsError> map_dir(const Env& env,
                                                     const settings::Settings& settings,
                                                     const std::filesystem::path& folder,
                                                     std::size_t limit) {
    const classify::ClassifyCtx ctx = classify::ClassifyCtx::make(env, settings);

    auto names = list_names(folder);
    if (!names) return std::unexpected(names.error());
    if (limit == 0) return std::vector<MapNode>{};

    // Each slot is written by exactly one task, so the nodes come back in listing order.
    std::vector<std::optional<MapNode>> slots(names->size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, names->size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              slots[i] = make_node(ctx, folder, (*names)[i]);
                      });

    std::vector<MapNode> nodes;
    nodes.reserve(slots.size());
    for (auto& s : slots)
        if (s) nodes.push_back(std::move(*s));
    std::stable_sort(nodes.begin(), nodes.end(), [](const MapNode& a, const MapNode& b) {
        return a.size_bytes > b.size_bytes;
    });
    if (nodes.size() > limit) nodes.resize(limit);
    return nodes;
}

}  // namespace sorvane_core::map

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

// The map of a folder already open for listing, whose path is `folder`. Everything below it is
// read relative to its handle: no path is resolved again.
std::expected<std::vector<MapNode>, OsError> map_open(const classify::ClassifyCtx& ctx,
                                                      detail::Folder dir,
                                                      const std::filesystem::path& folder,
                                                      std::size_t limit) {
    std::vector<std::string> names;
    // The listing ends at its end or at an entry that cannot be read.
    while (const detail::DirEntry* e = dir.next()) names.emplace_back(e->d_name);
    if (limit == 0) return std::vector<MapNode>{};
    // Kept open until every entry is measured.
    const detail::Fd fd = dir.take_fd();
    if (!fd.ok()) return std::unexpected(OsError{errno});

    // An entry whose status cannot be read, or that is a link, is left out; the others are
    // sized from the status read here (a folder that vanished since counts 0 but stays listed).
    auto entries = detail::statuses_in(fd.get(), std::move(names));
    std::erase_if(entries,
                  [](const detail::EntryStatus& e) { return !e.st || S_ISLNK(e.st->st_mode); });
    const auto sizes = detail::sizes_in(fd.get(), folder.native(), entries);

    // In listing order (the parallel steps keep it), then by size.
    std::vector<MapNode> nodes(entries.size());
    // A short list is made on this thread (see kStatusesPerTask).
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), detail::kStatusesPerTask),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              MapNode& node = nodes[i];
                              node.path = folder / entries[i].name;
                              node.name = text::lossy(entries[i].name);
                              node.size_bytes = sizes[i];
                              node.is_dir = S_ISDIR(entries[i].st->st_mode);
                              node.cls = ctx.classify(node.path);
                          }
                      });
    std::stable_sort(nodes.begin(), nodes.end(), [](const MapNode& a, const MapNode& b) {
        return a.size_bytes > b.size_bytes;
    });
    if (nodes.size() > limit) nodes.resize(limit);
    return nodes;
}

}  // namespace

std::expected<std::vector<MapNode>, OsError> map_dir(const Env& env,
                                                     const settings::Settings& settings,
                                                     const std::filesystem::path& folder,
                                                     std::size_t limit) {
    const classify::ClassifyCtx ctx = classify::ClassifyCtx::make(env, settings);
    auto dir = detail::Folder::open(folder.native(), detail::Links::follow);
    if (!dir) return std::unexpected(dir.error());
    return map_open(ctx, std::move(*dir), folder, limit);
}

std::expected<std::vector<MapNode>, OsError> map_canonical(const Env& env,
                                                           const settings::Settings& settings,
                                                           const std::filesystem::path& folder,
                                                           std::size_t limit) {
    // The folder and its entries are canonical paths: so are the places they are compared with.
    const classify::ClassifyCtx ctx = classify::ClassifyCtx::make(env, settings).resolved();
    auto dir = detail::Folder::open_canonical(folder.native());
    if (!dir) return std::unexpected(dir.error());
    return map_open(ctx, std::move(*dir), folder, limit);
}

}  // namespace sorvane_core::map

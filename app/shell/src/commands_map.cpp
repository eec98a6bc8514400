// `map_directory` (runs as a task): the size map of one folder inside the home folder.
#include <filesystem>
#include <string>
#include <utility>

#include "commands.hpp"
#include "sorvane_core/map.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_app::commands {
namespace {

namespace fs = std::filesystem;

inline constexpr const char* kOutsideHome = "o mapa só abre pastas dentro da sua pasta pessoal";

}  // namespace

void map_directory(const Context&, sorvane_host::Call& call) {
    // `path` first: when both arguments are wrong, the refusal names `path`.
    auto path = sorvane_host::args::optional_string(call, "path");
    if (refused(call, path)) return;
    auto limit = sorvane_host::args::unsigned_size(call, "limit");
    if (refused(call, limit)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    auto settings = sorvane_core::settings::Settings::load(env->data_dir);

    // The text is the path as given: no "~" expansion, no trimming; a relative path resolves
    // against the working folder.
    const fs::path target = *path ? fs::path(**path) : env->home_dir;
    auto folder = sorvane_core::paths::real_path_text(target);
    if (!folder) return call.respond.err(std::move(folder).error());
    auto home = sorvane_core::paths::real_path_text(env->home_dir);
    if (!home) return call.respond.err(std::move(home).error());
    if (!sorvane_core::paths::is_under(*folder, *home)) return call.respond.err(kOutsideHome);

    // The folder checked is the folder listed: the map opens the canonical path refusing a link
    // at every component, so a folder swapped for a link since the check is never listed.
    using Listed = std::expected<std::vector<sorvane_core::MapNode>, std::string>;
    const auto max_entries = static_cast<std::size_t>(*limit);
    auto nodes = run_blocking(call,
                              [env = std::move(*env), settings = std::move(settings),
                               folder = *folder, max_entries]() -> Listed {
                                  auto listed = sorvane_core::map::map_canonical(
                                      env, settings, folder, max_entries);
                                  if (!listed) return std::unexpected(listed.error().text());
                                  return std::move(*listed);
                              });
    if (!nodes) return call.respond.err(std::move(nodes).error());
    if (!*nodes) return call.respond.err(std::move(*nodes).error());

    sorvane_core::Json out = sorvane_core::Json::array();
    for (const auto& node : **nodes) out.push_back(sorvane_core::to_json(node));
    reply_json(call, out);
}

}  // namespace sorvane_app::commands

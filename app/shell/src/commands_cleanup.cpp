// `plan_cleanup` and `execute_cleanup`: the findings the page names by id are taken from the
// kept scan report, checked by the planner and, for an execution, moved into the quarantine.
#include <utility>

#include "commands.hpp"
#include "sorvane_core/cleanup.hpp"
#include "sorvane_core/quarantine.hpp"

namespace sorvane_app {

std::expected<std::pair<std::vector<sorvane_core::FoundItem>, std::vector<sorvane_core::FoundItem>>,
              std::string>
items_by_ids(AppState& state, const std::vector<std::string>& ids) {
    // The lock is held only while the two copies are made; the checks and moves that follow
    // work on the copies, so a scan that ends meanwhile does not disturb them.
    auto guard = state.lock();
    if (!guard) return std::unexpected(std::move(guard).error());
    const auto& report = guard->report();
    if (!report) return std::unexpected(std::string(kNoScanYet));
    std::vector<sorvane_core::FoundItem> selected;
    for (const auto& item : report->items) {
        for (const auto& id : ids) {
            if (item.id == id) {
                selected.push_back(item);
                break;
            }
        }
    }
    return std::pair{std::move(selected), report->items};
}

namespace commands {

void plan_cleanup(const Context& ctx, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    const auto settings = sorvane_core::settings::Settings::load(env->data_dir);
    auto chosen = items_by_ids(*ctx.state, *ids);
    if (!chosen) return call.respond.err(std::move(chosen).error());
    const auto& [selected, all] = *chosen;

    const auto plan = sorvane_core::cleanup::plan(*env, settings, selected, all, ctx.options.pgrep);
    auto json = sorvane_core::cleanup::to_json(plan);
    if (!json) return call.respond.err("JSON error: " + json.error());
    reply_json(call, *json);
}

void execute_cleanup(const Context& ctx, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    const auto settings = sorvane_core::settings::Settings::load(env->data_dir);
    auto chosen = items_by_ids(*ctx.state, *ids);
    if (!chosen) return call.respond.err(std::move(chosen).error());
    const auto& [selected, all] = *chosen;

    // Planned afresh: every finding passes the safety rules again at this moment.
    const auto plan = sorvane_core::cleanup::plan(*env, settings, selected, all, ctx.options.pgrep);
    // Opened even when nothing was accepted.
    auto store = sorvane_core::quarantine::Store::open(env->data_dir);
    if (!store) return call.respond.err(store.error().text());
    const auto result = sorvane_core::cleanup::execute(plan.ok, *store, settings.quarantine_days);

    // The moves are done and indexed even when the reply cannot be written.
    auto json = sorvane_core::cleanup::to_json(result);
    if (!json) return call.respond.err("JSON error: " + json.error());
    reply_json(call, *json);
}

}  // namespace commands
}  // namespace sorvane_app

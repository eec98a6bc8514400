// `plan_cleanup` and `execute_cleanup`: the findings the page names by id are taken from the
// kept scan report, checked by the planner and, for an execution, moved into the quarantine.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <optional>
#include <string_view>
#include <unordered_set>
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
    // Looked up in a set: a Trash of tens of thousands of findings, all chosen, would otherwise
    // cost items x ids comparisons, seconds under the lock.
    const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    std::vector<sorvane_core::FoundItem> selected;
    std::vector<sorvane_core::FoundItem> irreplaceable;
    for (const auto& item : report->items) {
        if (wanted.contains(item.id)) selected.push_back(item);
        if (item.cls == sorvane_core::RiskClass::irreplaceable) irreplaceable.push_back(item);
    }
    return std::pair{std::move(selected), std::move(irreplaceable)};
}

namespace {

// What both commands start from: the environment, the settings and a plan of the findings the
// call names, every one checked by the safety rules at this moment.
struct Planned {
    sorvane_core::Env env;
    sorvane_core::settings::Settings settings;
    sorvane_core::cleanup::CleanupPlan plan;
};

// Empty when the call has already been answered with a refusal.
std::optional<Planned> plan_named(const Context& ctx, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return std::nullopt;
    auto env = env_or_refuse(call);
    if (!env) return std::nullopt;
    auto settings = sorvane_core::settings::Settings::load(env->data_dir);
    auto chosen = items_by_ids(*ctx.state, *ids);
    if (!chosen) {
        call.respond.err(std::move(chosen).error());
        return std::nullopt;
    }
    auto& [selected, irreplaceable] = *chosen;
    auto plan = sorvane_core::cleanup::plan(*env, settings, std::move(selected), irreplaceable,
                                            ctx.options.pgrep);
    return Planned{std::move(*env), std::move(settings), std::move(plan)};
}

// The cleanup itself: its reply, or none when the call was answered with a refusal already.
// Everything else it holds is freed when it returns, before the reply goes out.
std::optional<sorvane_host::Reply> run_cleanup(const Context& ctx, sorvane_host::Call& call) {
    // Planned afresh: every finding passes the safety rules again at this moment.
    auto planned = plan_named(ctx, call);
    if (!planned) return std::nullopt;
    // Opened even when nothing was accepted.
    auto store = sorvane_core::quarantine::Store::open(planned->env.data_dir, planned->env.home_dir,
                                                       ctx.store_queue->stop_token());
    if (!store) return sorvane_host::Reply(std::unexpected(store.error().text()));
    const auto result =
        sorvane_core::cleanup::execute(planned->plan, *store, planned->settings.quarantine_days);
    planned.reset();

    // The moves are done and indexed even when the reply cannot be written. Written straight as
    // text: a cleanup of 100,000 items would otherwise hold them as a JSON tree as well.
    auto text = sorvane_core::cleanup::to_json_text(result);
    if (!text) return sorvane_host::Reply(std::unexpected("JSON error: " + text.error()));
    return sorvane_host::Reply(std::move(*text));
}

}  // namespace

namespace commands {

void plan_cleanup(const Context& ctx, sorvane_host::Call& call) {
    const auto planned = plan_named(ctx, call);
    if (!planned) return;
    auto json = sorvane_core::cleanup::to_json(planned->plan);
    if (!json) return call.respond.err("JSON error: " + json.error());
    reply_json(call, *json);
}

void execute_cleanup(const Context& ctx, sorvane_host::Call& call) {
    if (auto reply = run_cleanup(ctx, call)) {
        call.respond.reply(std::move(*reply));
    }
    // A cleanup of many items frees hundreds of megabytes at once, in the arenas of the worker
    // threads, which the allocator would otherwise keep for the life of the program.
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace commands
}  // namespace sorvane_app

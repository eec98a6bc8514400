// `scan_disk` (runs as a task): scans the user's folders, keeps a copy of the report for the
// cleanup commands and replies with it.
#include <utility>

#include "commands.hpp"
#include "sorvane_core/scan.hpp"

namespace sorvane_app::commands {

void scan_disk(const Context& ctx, sorvane_host::Call& call) {
    auto fast = sorvane_host::args::boolean(call, "fast");
    if (refused(call, fast)) return;
    auto env = env_or_refuse(call);
    if (!env) return;
    auto settings = sorvane_core::settings::Settings::load(env->data_dir);

    // The walk is the longest work of the program: it runs on the pool for blocking work,
    // which owns the environment and the settings until it ends.
    auto report = run_blocking(call, [env = std::move(*env), settings = std::move(settings),
                                      fast = *fast, plutil = ctx.options.plutil] {
        sorvane_core::scan::ScanOptions opts;
        opts.stale_days = 90;
        opts.measure_protected = !fast;
        opts.include_health = true;
        opts.health.plutil = plutil;
        return sorvane_core::scan::scan(env, settings, opts);
    });
    if (!report) return call.respond.err(std::move(report).error());

    // The copy is made before the lock, so that the lock is held only for the exchange and a
    // cleanup never waits on a scan.
    sorvane_core::ScanReport kept = *report;
    {
        auto guard = ctx.state->lock();
        if (!guard) return call.respond.err(std::move(guard).error());
        guard->report() = std::move(kept);
    }

    // Paths that are not UTF-8 are shown with U+FFFD; the kept report has their real bytes.
    reply_json(call, sorvane_core::to_json(*report));
}

}  // namespace sorvane_app::commands

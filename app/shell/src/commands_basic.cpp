// The three small commands: `volume`, `app_version` and `open_site`.
#include "commands.hpp"
#include "config.hpp"
#include "sorvane_core/disk.hpp"

namespace sorvane_app {

// Used is clamped at zero: total 100 and free 120 give used 0 rather than an unsigned wrap to
// nearly 2^64.
VolumeInfo volume_info(std::uint64_t total, std::uint64_t free) {
    return {total, free, total >= free ? total - free : 0};
}

sorvane_core::Json to_json(const VolumeInfo& v) {
    sorvane_core::Json out = sorvane_core::Json::object();
    out["total"] = v.total;
    out["free"] = v.free;
    out["used"] = v.used;
    return out;
}

// A prefix longer than the address never matches, so an empty address is refused unless a prefix
// is empty.
bool site_allowed(std::string_view url) {
    // Plain byte prefixes, in order: no parsing, no case folding, no trimming.
    for (std::string_view prefix : config::kSitePrefixes)
        if (url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
    return false;
}

namespace commands {

void volume(const Context&, sorvane_host::Call& call) {
    auto env = env_or_refuse(call);
    if (!env) return;
    // Measures the volume that holds the home folder, and reports its available count as free.
    auto usage = sorvane_core::disk::volume_usage(env->home_dir);
    if (!usage) return call.respond.err(kNoVolume);
    reply_json(call, to_json(volume_info(usage->total, usage->available)));
}

void app_version(const Context&, sorvane_host::Call& call) {
    // The app's package version when the call carries an app, else the built-in version text.
    const std::string version =
        call.app ? call.app->package_version() : std::string(config::kVersion);
    reply_json(call, sorvane_core::Json(version));
}

void open_site(const Context& ctx, sorvane_host::Call& call) {
    auto url = sorvane_host::args::string(call, "url");
    if (refused(call, url)) return;
    // Checked before anything starts, so a refused address never reaches the opener; the reply is
    // null only once the opener has started.
    if (!site_allowed(*url)) return call.respond.err(kSiteRefused);
    auto started = start_detached(ctx.options.opener, *url);
    if (!started) return call.respond.err(started.error());
    call.respond.ok("null");
}

}  // namespace commands
}  // namespace sorvane_app

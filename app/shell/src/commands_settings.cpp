// `get_settings` and `set_settings`.
#include <limits>
#include <utility>

#include "commands.hpp"
#include "sorvane_value_text/value_text.hpp"

namespace sorvane_app {

std::expected<sorvane_core::settings::Settings, std::string> settings_from_arg(
    const nlohmann::json& v) {
    using sorvane_value_text::invalid_type;
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Settings"));
    sorvane_core::settings::Settings out;
    // Keys in sorted order, as the page's JSON reader visits them.
    if (auto it = v.find("protected_dirs"); it != v.end()) {
        if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
        for (const auto& dir : *it) {
            if (!dir.is_string()) return std::unexpected(invalid_type(dir, "path string"));
            out.protected_dirs.emplace_back(dir.get<std::string>());
        }
    }
    if (auto it = v.find("quarantine_days"); it != v.end()) {
        auto days = sorvane_host::args::unsigned_value(
            *it, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!days) return std::unexpected(days.error());
        out.quarantine_days = static_cast<std::uint32_t>(*days);
    }
    return out;
}

namespace commands {

void get_settings(const Context&, sorvane_host::Call& call) {
    auto env = env_or_refuse(call);
    if (!env) return;
    auto json =
        sorvane_core::settings::to_json(sorvane_core::settings::Settings::load(env->data_dir));
    if (!json) return call.respond.err("JSON error: " + json.error());
    reply_json(call, *json);
}

void set_settings(const Context&, sorvane_host::Call& call) {
    auto value = sorvane_host::args::object(call, "settings");
    if (refused(call, value)) return;
    auto settings = settings_from_arg(*value);
    if (!settings)
        return call.respond.err(
            sorvane_host::args::invalid_args(call, "settings", settings.error()));
    // The period is checked before the home folder is looked for.
    const auto days = settings->quarantine_days;
    if (days != 7 && days != 30 && days != 90) return call.respond.err(kBadQuarantineDays);
    auto env = env_or_refuse(call);
    if (!env) return;
    // Exactly what was read: keys left out take their defaults, not the values saved before.
    auto saved = settings->save(env->data_dir);
    if (!saved) return call.respond.err(std::move(saved).error());
    call.respond.ok("null");
}

}  // namespace commands
}  // namespace sorvane_app

// `update_check` and `update_install` (run as tasks), and `update::friendly`. Neither command
// looks at the home folder. The work itself is the host's update component; this is the
// program's side: its settings, the install flag, the events and the user's texts.
#include "commands.hpp"
#include "config.hpp"
#include "sorvane_host/process.hpp"
#include "sorvane_host/update.hpp"

namespace sorvane_app {

namespace update {

std::atomic<bool> UPDATING{false};

std::string friendly(const sorvane_host::update::Error& error) {
    using Kind = sorvane_host::update::ErrorKind;
    switch (error.kind) {
        case Kind::connection:
            return "Não consegui falar com o servidor de atualizações. Confira a internet e tente "
                   "de novo.";
        case Kind::signature:
            return "A atualização não passou na conferência de segurança e não foi instalada. "
                   "Baixe a versão nova pelo site.";
        case Kind::symlink:
            return "Para atualizar sozinho, o Sorvane precisa abrir direto da pasta Aplicativos "
                   "(sem atalhos no caminho). Baixe a versão nova pelo site.";
        case Kind::other:
            break;
    }
    return "Não foi possível atualizar agora. Baixe a versão nova pelo site. (" + error.text + ")";
}

}  // namespace update

namespace {

namespace host_update = sorvane_host::update;

// The platform entries this build installs: macOS on x86-64, as an application bundle, then
// the same without the package word.
const std::vector<std::string> kPlatformKeys = {"darwin-x86_64-app", "darwin-x86_64"};

// The running executable: the test's replacement when given, else the system's answer.
std::expected<std::filesystem::path, std::string> executable(const UpdateOptions& o) {
    if (!o.executable.empty()) return o.executable;
    return sorvane_host::process::running_executable();
}

// A fresh updater from the configuration (and the tests' replacements).
std::expected<host_update::Updater, host_update::Error> build_updater(const UpdateOptions& o) {
    host_update::Config c;
    c.endpoint = o.endpoint.empty() ? std::string(config::kUpdateEndpoint) : o.endpoint;
    c.pubkey = o.pubkey.empty() ? std::string(config::kUpdatePubkey) : o.pubkey;
    c.current_version = o.version.empty() ? std::string(config::kVersion) : o.version;
    c.platform_keys = kPlatformKeys;
    c.user_agent = "sorvane-updater/" + c.current_version;
    c.ca_file = o.ca_file;
    if (o.timeout) {
        c.limits.connect_timeout = c.limits.stall_timeout = *o.timeout;
        c.limits.download_low_speed_window = *o.timeout;
    }
    if (o.deadline) c.limits.check_deadline = *o.deadline;
    auto exe = executable(o);
    if (!exe)
        return std::unexpected(host_update::Error{host_update::ErrorKind::other, exe.error()});
    c.executable = std::move(*exe);
    return host_update::Updater::build(std::move(c));
}

sorvane_core::Json update_info(const host_update::Update& u) {
    return {{"version", u.version}, {"current", u.current}, {"notes", u.notes}, {"date", u.date}};
}

void emit(sorvane_host::Call& call, std::string_view event, std::string payload) {
    if (call.app != nullptr) call.app->emit(event, std::move(payload));
}

}  // namespace

namespace commands {

void update_check(const Context& ctx, sorvane_host::Call& call) {
    auto updater = build_updater(ctx.options.update);
    if (!updater) return call.respond.err(update::friendly(updater.error()));
    auto found = updater->check();
    if (!found) return call.respond.err(update::friendly(found.error()));
    if (!*found) return call.respond.ok("null");
    reply_json(call, update_info(**found));
}

void update_install(const Context& ctx, sorvane_host::Call& call) {
    // 1. Only an installed bundle updates itself; the flag is not touched yet.
    const auto exe = executable(ctx.options.update);
    if (!exe || exe->string().find(".app/Contents/MacOS/") == std::string::npos)
        return call.respond.err(update::kNotInstalled);
    // 2. One install at a time.
    if (update::UPDATING.exchange(true)) return call.respond.err(update::kAlreadyRunning);
    // 3-5 fail through here: the flag goes back first.
    auto fail = [&](std::string text) {
        update::UPDATING.store(false);
        call.respond.err(std::move(text));
    };
    auto updater = build_updater(ctx.options.update);
    if (!updater) return fail(update::friendly(updater.error()));
    auto found = updater->check();
    if (!found) return fail(update::friendly(found.error()));
    if (!*found) return fail(update::kUpToDate);

    std::uint64_t done = 0;
    auto installed = updater->download_and_install(
        **found,
        [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            done += chunk;
            const sorvane_core::Json progress = {
                {"done", done},
                {"total", total ? sorvane_core::Json(*total) : sorvane_core::Json()}};
            emit(call, "update_progress", progress.dump());
        },
        [&] { emit(call, "update_installing", "null"); });
    if (!installed) return fail(update::friendly(installed.error()));
    // 6. The installed version takes over; the command never replies (the responder of a call
    // without an application, in tests, answers with its own refusal when it goes away).
    if (call.app != nullptr) call.app->restart();
}

}  // namespace commands
}  // namespace sorvane_app

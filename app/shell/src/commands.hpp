// The command bodies. Each reads its arguments from the call (a refusal ends the call), does
// its work and answers through `call.respond` exactly once. Every group lives in a file of its
// own (commands_<group>.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.hpp"
#include "sorvane_core/env.hpp"
#include "sorvane_core/settings.hpp"
#include "sorvane_core/types.hpp"
#include "sorvane_host/args.hpp"
#include "sorvane_host/call.hpp"
#include "sorvane_host/runtime.hpp"
#include "state.hpp"
#include "store_queue.hpp"

namespace sorvane_host::update {
struct Error;  // sorvane_host/update.hpp
}

namespace sorvane_app {

// What every body may use: the shared state, the external programs' paths and the queue that
// runs store commands one at a time (its stop ends them at an item boundary).
struct Context {
    std::shared_ptr<AppState> state;
    ShellOptions options;
    std::shared_ptr<StoreQueue> store_queue;
};

inline constexpr const char* kNoHome = "não achei a sua pasta pessoal";
inline constexpr const char* kNoVolume = "não consegui ler o volume";
inline constexpr const char* kSiteRefused = "Endereço não permitido.";

// The current user's environment, or the "não achei a sua pasta pessoal" refusal sent.
std::optional<sorvane_core::Env> env_or_refuse(sorvane_host::Call& call);

// Answers with `value` as compact JSON; a value that cannot be written (text that is not
// UTF-8) answers "JSON error: path contains invalid UTF-8 characters" instead.
void reply_json(sorvane_host::Call& call, const sorvane_core::Json& value);

// Runs `fn` on the runtime's pool for blocking work when the call carries a runtime (the
// runtime's task-failure text when it does not complete), else in place on this thread.
template <class F>
auto run_blocking(sorvane_host::Call& call, F fn)
    -> std::expected<std::invoke_result_t<F>, std::string> {
    if (call.runtime != nullptr) return call.runtime->run_blocking(std::move(fn));
    return fn();
}

// The chosen findings (in report order, each at most once) and the irreplaceable findings of
// the kept scan report (the only ones of "all findings" the planner reads: a copy of every
// finding of a report of a hundred thousand would cost hundreds of megabytes), copied out under
// the state's lock. "estado corrompido" when the state is marked corrupted, "faça uma varredura
// primeiro" when no scan has been kept yet.
inline constexpr const char* kNoScanYet = "faça uma varredura primeiro";
std::expected<std::pair<std::vector<sorvane_core::FoundItem>, std::vector<sorvane_core::FoundItem>>,
              std::string>
items_by_ids(AppState& state, const std::vector<std::string>& ids);

// Sends the reader's refusal when `r` holds one; true when it did.
template <class T>
bool refused(sorvane_host::Call& call, const std::expected<T, std::string>& r) {
    if (r) return false;
    call.respond.err(r.error());
    return true;
}

// `volume`'s reply: used is total less free, 0 when free is larger.
struct VolumeInfo {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t used = 0;
};
VolumeInfo volume_info(std::uint64_t total, std::uint64_t free);
sorvane_core::Json to_json(const VolumeInfo& v);

// Whether `open_site` may open the address: it begins with one of the site prefixes.
bool site_allowed(std::string_view url);

// Starts `program` (a path, or a name looked up on the search path) with `argument` as its one
// argument, inheriting standard input, output and error, without waiting for it; the child is
// reaped in the background. On failure the system error text.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                std::string_view argument);

// Reads `set_settings`' argument as a `Settings` record: a JSON object whose "protected_dirs"
// is a list of path texts and whose "quarantine_days" fits 32 bits unsigned; a missing key
// takes its default, other keys are ignored. Any other value is refused with "invalid type:
// {found}, expected struct Settings". Gives the reader's reason (without the "invalid args"
// frame) on failure.
std::expected<sorvane_core::settings::Settings, std::string> settings_from_arg(
    const nlohmann::json& v);

// The only quarantine periods the shell accepts.
inline constexpr const char* kBadQuarantineDays = "a quarentena aceita 7, 30 ou 90 dias";

namespace update {
// True while an install runs: set by `update_install` (one atomic exchange), cleared only when
// that install fails after setting it; a successful install ends the process with it set.
extern std::atomic<bool> UPDATING;

inline constexpr const char* kNotInstalled =
    "A atualização automática só funciona no Sorvane instalado (o aplicativo da pasta "
    "Aplicativos).";
inline constexpr const char* kAlreadyRunning = "A atualização já está em andamento.";
inline constexpr const char* kUpToDate = "O Sorvane já está na versão mais recente.";

// The user's message for an error of the update component, chosen by its kind: the connection
// message, the security message, the symbolic-link message, or the general message with the
// component's text in parentheses.
std::string friendly(const sorvane_host::update::Error& error);
}  // namespace update

namespace commands {
using Body = void (*)(const Context&, sorvane_host::Call&);

// commands_basic.cpp
void volume(const Context&, sorvane_host::Call&);
void app_version(const Context&, sorvane_host::Call&);
void open_site(const Context&, sorvane_host::Call&);
// commands_scan.cpp
void scan_disk(const Context&, sorvane_host::Call&);
// commands_map.cpp
void map_directory(const Context&, sorvane_host::Call&);
// commands_cleanup.cpp
void plan_cleanup(const Context&, sorvane_host::Call&);
void execute_cleanup(const Context&, sorvane_host::Call&);
// commands_settings.cpp
void get_settings(const Context&, sorvane_host::Call&);
void set_settings(const Context&, sorvane_host::Call&);
// commands_quarantine.cpp
void quarantine_list(const Context&, sorvane_host::Call&);
void quarantine_restore(const Context&, sorvane_host::Call&);
void quarantine_purge_ids(const Context&, sorvane_host::Call&);
void quarantine_purge_all(const Context&, sorvane_host::Call&);
void quarantine_purge_expired(const Context&, sorvane_host::Call&);
// commands_update.cpp
void update_check(const Context&, sorvane_host::Call&);
void update_install(const Context&, sorvane_host::Call&);
}  // namespace commands

}  // namespace sorvane_app

#include "dispatcher.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <array>
#include <utility>

namespace sorvane_app {
namespace {

using namespace commands;

constexpr std::array<CommandSpec, 16> kCommands = {{
    {"volume", Runs::inline_body, &volume},
    {"app_version", Runs::inline_body, &app_version},
    {"open_site", Runs::inline_body, &open_site},
    {"scan_disk", Runs::task, &scan_disk, SettingsUse::reads},
    {"map_directory", Runs::task, &map_directory, SettingsUse::reads},
    {"plan_cleanup", Runs::store_task, &plan_cleanup},
    {"execute_cleanup", Runs::store_task, &execute_cleanup},
    {"get_settings", Runs::store_task, &get_settings},
    {"set_settings", Runs::store_task, &set_settings, SettingsUse::saves},
    {"quarantine_list", Runs::store_task, &quarantine_list},
    {"quarantine_restore", Runs::store_task, &quarantine_restore},
    {"quarantine_purge_ids", Runs::store_task, &quarantine_purge_ids},
    {"quarantine_purge_all", Runs::store_task, &quarantine_purge_all},
    {"quarantine_purge_expired", Runs::store_task, &quarantine_purge_expired},
    {"update_check", Runs::task, &update_check},
    {"update_install", Runs::task, &update_install},
}};

// The quarantine's index of a hundred thousand entries is read by every processor at once,
// each making some hundred megabytes of small strings and paths in its own arena of the C
// library's allocator. An arena grows by a little more than each request, and every growth
// changes the process's mappings under the lock that page faults wait for: the threads then
// spend more time waiting on each other than reading. Growing by 16 MiB at a time removes most
// of those waits (the index is read some 20 % faster); untouched room costs no memory, and what
// is freed above that room still goes back to the system.
void tune_allocator() {
#if defined(__GLIBC__)
    constexpr int kArenaGrowth = 16 * 1024 * 1024;
    ::mallopt(M_TOP_PAD, kArenaGrowth);
#endif
}

}  // namespace

const CommandSpec* recognise(std::string_view name) {
    for (const auto& spec : kCommands)
        if (spec.name == name) return &spec;
    return nullptr;
}

CommandDispatcher::CommandDispatcher(std::shared_ptr<AppState> state, ShellOptions options,
                                     std::shared_ptr<StoreQueue> store_queue)
    : ctx_(std::make_shared<const Context>(
          Context{std::move(state), std::move(options), std::move(store_queue)})) {
    // One dispatcher serves the process: set when the first one is made.
    static const bool tuned = (tune_allocator(), true);
    (void)tuned;
}

bool CommandDispatcher::operator()(sorvane_host::Call& call) const {
    const CommandSpec* spec = recognise(call.command);
    if (spec == nullptr) return false;
    if (spec->runs == Runs::store_task) {
        // The place in the queue is taken here, in the order the calls arrive.
        StoreQueue& queue = *ctx_->store_queue;
        const StoreQueue::Ticket ticket =
            spec->settings == SettingsUse::saves ? queue.take_settings_save() : queue.take();
        if (call.runtime == nullptr) {
            StoreQueue::Turn turn(*ctx_->store_queue, ticket);
            spec->body(*ctx_, call);
            return true;
        }
        auto owned = std::make_shared<sorvane_host::Call>(std::move(call));
        sorvane_host::Runtime& runtime = *owned->runtime;
        // The store's work waits for its turn on the pool for blocking work, so that waiting
        // store commands never hold the task workers that scans and maps need.
        runtime.spawn(
            [ctx = ctx_, owned, ticket, body = spec->body] {
                auto ran = owned->runtime->run_blocking([&] {
                    StoreQueue::Turn turn(*ctx->store_queue, ticket);
                    body(*ctx, *owned);
                });
                if (!ran) owned->respond.err(std::move(ran).error());
            },
            [owned](std::string failure) { owned->respond.err(std::move(failure)); });
        return true;
    }
    // The saves sent before a reader of the settings, noted as it arrives.
    const std::uint64_t saves_before =
        spec->settings == SettingsUse::reads ? ctx_->store_queue->settings_mark() : 0;
    if (spec->runs == Runs::inline_body || call.runtime == nullptr) {
        ctx_->store_queue->wait_served(saves_before);
        spec->body(*ctx_, call);
        return true;
    }
    // The whole call moves into the task; nothing here keeps a handle to it. A task that
    // fails answers its call with the runtime's failure text.
    auto owned = std::make_shared<sorvane_host::Call>(std::move(call));
    sorvane_host::Runtime& runtime = *owned->runtime;
    runtime.spawn(
        [ctx = ctx_, owned, body = spec->body, saves_before] {
            // A save still under way is waited for on the pool for blocking work, so that the
            // task workers stay free.
            if (!ctx->store_queue->served(saves_before)) {
                auto waited = owned->runtime->run_blocking(
                    [&] { ctx->store_queue->wait_served(saves_before); });
                if (!waited) return owned->respond.err(std::move(waited).error());
            }
            body(*ctx, *owned);
        },
        [owned](std::string failure) { owned->respond.err(std::move(failure)); });
    return true;
}

}  // namespace sorvane_app

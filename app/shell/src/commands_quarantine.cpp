// The five `quarantine_` commands. Each opens the store for the call, after its arguments and
// the home folder, so the quarantine folder exists once any of them has got that far.
#include <optional>
#include <utility>

#include "commands.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/quarantine.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_app::commands {
namespace {

using sorvane_core::quarantine::QError;
using sorvane_core::quarantine::Store;

// The user's store, or the refusal sent (no home folder, or the folder cannot be created).
std::optional<Store> store_or_refuse(const Context& ctx, sorvane_host::Call& call) {
    auto env = env_or_refuse(call);
    if (!env) return std::nullopt;
    auto store = Store::open(env->data_dir, env->home_dir, ctx.store_queue->stop_token());
    if (!store) {
        call.respond.err(store.error().text());
        return std::nullopt;
    }
    return std::move(*store);
}

void reply_freed(sorvane_host::Call& call, const std::expected<std::uint64_t, QError>& freed) {
    if (!freed) return call.respond.err(freed.error().text());
    reply_json(call, sorvane_core::Json(*freed));
}

}  // namespace

void quarantine_list(const Context& ctx, sorvane_host::Call& call) {
    auto store = store_or_refuse(ctx, call);
    if (!store) return;
    // Written straight as text: a list of 100,000 entries as a JSON tree first would cost more
    // than the reading of the store.
    auto text = store->list_text();
    if (!text) return call.respond.err("JSON error: " + text.error());
    call.respond.ok(std::move(*text));
}

void quarantine_restore(const Context& ctx, sorvane_host::Call& call) {
    auto id = sorvane_host::args::string(call, "id");
    if (refused(call, id)) return;
    auto store = store_or_refuse(ctx, call);
    if (!store) return;
    auto restored = store->restore(*id);
    if (!restored) return call.respond.err(restored.error().text());
    // Shown as text: bytes that are not UTF-8 become U+FFFD rather than failing the reply.
    reply_json(call, sorvane_core::Json(sorvane_core::text::of_path(*restored)));
}

void quarantine_purge_ids(const Context& ctx, sorvane_host::Call& call) {
    auto ids = sorvane_host::args::string_list(call, "ids");
    if (refused(call, ids)) return;
    auto store = store_or_refuse(ctx, call);
    if (!store) return;
    reply_freed(call, store->purge_ids(*ids));
}

void quarantine_purge_all(const Context& ctx, sorvane_host::Call& call) {
    auto store = store_or_refuse(ctx, call);
    if (!store) return;
    reply_freed(call, store->purge_all());
}

void quarantine_purge_expired(const Context& ctx, sorvane_host::Call& call) {
    auto store = store_or_refuse(ctx, call);
    if (!store) return;
    // Every entry whose expiry is not later than this second goes.
    const auto now = static_cast<std::int64_t>(sorvane_core::disk::now_secs());
    reply_freed(call, store->purge_expired(now));
}

}  // namespace sorvane_app::commands

// The page-side halves of the bridge and the wire format between them and the native side.
//
// Two user scripts run in every page of the app's scheme (top frame only):
// - in the page's own world, `window.__HOST__` with invoke/listen. A call is a DOM CustomEvent
//   "__host_call" on window whose detail is the JSON text {id, cmd, args};
// - in an isolated script world (kBridgeWorld), a listener that forwards those details to the
//   script message handler kBridgeHandler, which exists in that world only. Frames and pages of
//   other origins have neither script, cannot dispatch events on this window and cannot see the
//   handler, so they cannot reach any command.
// The native side answers by evaluating `__hostDeliver(kind, detail)` in the isolated world,
// which dispatches "__host_reply" (detail [id, ok, text]) or "__host_event" (detail
// [event, [handler ids], payload text]) on window for the page's world to pick up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane_host::bridge_scripts {

inline constexpr const char* kBridgeWorld = "host-bridge";
inline constexpr const char* kBridgeHandler = "hostBridge";

// The script for the page's world.
std::string page_script();
// The script for the isolated world; it acts only on pages whose address begins with
// `origin` ("<scheme>://localhost/").
std::string isolated_script(std::string_view origin);

// Script evaluated in the isolated world to answer call `id`: `text` is the reply's JSON value
// when `ok`, else the refusal text.
std::string reply_script(std::int64_t id, bool ok, std::string_view text);
// Script evaluated in the isolated world to call the handlers `ids` of `event`.
std::string event_script(std::string_view event, const std::vector<std::int64_t>& ids,
                         std::string_view payload_json);

}  // namespace sorvane_host::bridge_scripts

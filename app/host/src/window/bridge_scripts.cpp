/*
 * Builds the JavaScript text for both page-side halves of the bridge and for the native side's
 * answers. page_script and isolated_script are installed once per page, while reply_script and
 * event_script are built for each answer and routed through deliver. deliver quotes a JSON detail
 * as a string literal, so the page parses it twice: once as the array, and again for the reply's
 * or event's own JSON text.
 */
#include "bridge_scripts.hpp"

#include <nlohmann/json.hpp>

namespace sorvane_host::bridge_scripts {

namespace {

// A JavaScript string literal (JSON strings are JavaScript string literals); invalid UTF-8 is
// replaced rather than refused.
std::string js_string(std::string_view text) {
    // dump(-1) gives compact text with no indentation, and ensure_ascii false keeps non-ASCII
    // characters as they are. The replace handler substitutes U+FFFD for bytes that are not valid
    // UTF-8 instead of throwing.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The && guard makes evaluation a no-op when __hostDeliver is not defined, as happens when the
// isolated script returned early. detail is already JSON text and is quoted again here, so the
// window listeners receive it as a string.
std::string deliver(std::string_view kind, const std::string& detail) {
    return "globalThis.__hostDeliver&&__hostDeliver(" + js_string(kind) + "," + js_string(detail) +
           ");";
}

}  // namespace

// The __HOST__ check stops a second evaluation from adding duplicate listeners. Calls and
// listeners draw ids from one counter, so a reply id never equals a handler id. A refused reply
// rejects with its text, and an accepted one rejects only if its text is not JSON. An empty
// payload reaches callbacks as null, and a throwing callback is rethrown from a timer so the
// remaining handlers still run. The unlisten function sends its call only the first time.
std::string page_script() {
    return R"JS((() => {
  'use strict';
  if (window.__HOST__) return;
  const pending = new Map();
  const handlers = new Map();
  let next = 1;
  const parse = (text) => {
    try { return JSON.parse(text); } catch { return undefined; }
  };
  window.addEventListener('__host_reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const m = parse(e.detail);
    if (!Array.isArray(m)) return;
    const [id, ok, text] = m;
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(text); return; }
    let value;
    try { value = JSON.parse(text); } catch (err) { p.reject(String(err)); return; }
    p.resolve(value);
  });
  window.addEventListener('__host_event', (e) => {
    if (typeof e.detail !== 'string') return;
    const m = parse(e.detail);
    if (!Array.isArray(m)) return;
    const [event, ids, text] = m;
    const payload = text === '' ? null : parse(text);
    for (const id of ids) {
      const h = handlers.get(id);
      if (!h || h.event !== event) continue;
      try { h.callback({ event, id, payload }); } catch (err) { setTimeout(() => { throw err; }); }
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    let detail;
    try {
      detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) { reject(String(err)); return; }
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('__host_call', { detail }));
  });
  const listen = async (event, callback) => {
    const name = String(event);
    const id = next++;
    handlers.set(id, { event: name, callback });
    try {
      await invoke('plugin:event|listen', { event: name, handler: id });
    } catch (err) { handlers.delete(id); throw err; }
    return () => {
      if (!handlers.delete(id)) return Promise.resolve();
      return invoke('plugin:event|unlisten', { event: name, handler: id }).then(() => undefined);
    };
  };
  Object.defineProperty(window, '__HOST__', {
    value: Object.freeze({ invoke, listen }), enumerable: false, writable: false, configurable: false,
  });
})();)JS";
}

// origin is quoted through js_string. The script stops when the hostBridge message handler is
// absent, forwards only string details to it, and makes __hostDeliver dispatch each answer as a
// window CustomEvent of the given kind.
std::string isolated_script(std::string_view origin) {
    return "(() => {\n  'use strict';\n  const origin = " + js_string(origin) + ";\n" + R"JS(
  void origin;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.hostBridge;
  if (!handler) return;
  window.addEventListener('__host_call', (e) => {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
  });
  globalThis.__hostDeliver = (kind, detail) => {
    window.dispatchEvent(new CustomEvent(kind, { detail }));
  };
})();)JS";
}

// For id 7, ok true and text 42, the detail is [7,true,"42"]. text stays a quoted string inside
// the array, and the page parses it again only when ok is true; otherwise it is passed to reject
// as it is.
std::string reply_script(std::int64_t id, bool ok, std::string_view text) {
    std::string detail =
        "[" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + js_string(text) + "]";
    return deliver("__host_reply", detail);
}

std::string event_script(std::string_view event, const std::vector<std::int64_t>& ids,
                         std::string_view payload_json) {
    // For event tick, ids {3, 5} and payload 1, the detail is ["tick",[3,5],"1"]. An empty ids
    // list gives [] and reaches no handler, and an empty payload text becomes null on the page.
    std::string detail = "[" + js_string(event) + ",[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) detail += ',';
        detail += std::to_string(ids[i]);
    }
    detail += "]," + js_string(payload_json) + "]";
    return deliver("__host_event", detail);
}

}  // namespace sorvane_host::bridge_scripts

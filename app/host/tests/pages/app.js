// The window test's scenario. Every observation goes to the native side through the bridge
// ("report"), and "done" ends the run; the C++ test checks what arrived.
const host = window.__HOST__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settle = async (promise) => {
  try {
    return { ok: await promise };
  } catch (err) {
    return { err };
  }
};
const report = (name, value) => host.invoke('report', { name, value });

// Script of a frame of another origin: it tries every way it could find to reach a command.
const frameScript = `
  const seen = {
    bridge: typeof window.__HOST__,
    handler: typeof (window.webkit && window.webkit.messageHandlers &&
                     window.webkit.messageHandlers.hostBridge),
    parentBridge: 'unreachable',
  };
  const call = JSON.stringify({ id: 1, cmd: 'from_frame', args: {} });
  try { window.__HOST__.invoke('from_frame', {}); } catch (e) {}
  try { window.webkit.messageHandlers.hostBridge.postMessage(call); } catch (e) {}
  try { window.dispatchEvent(new CustomEvent('__host_call', { detail: call })); } catch (e) {}
  try { parent.dispatchEvent(new CustomEvent('__host_call', { detail: call })); seen.parentDispatch = true; } catch (e) {}
  try { seen.parentBridge = typeof parent.__HOST__; parent.__HOST__.invoke('from_frame', {}); } catch (e) {}
  parent.postMessage({ kind: 'frame', seen }, '*');
`;

async function run() {
  const status = document.getElementById('status');
  if (!host) {
    status.textContent = 'no bridge';
    return;
  }
  await host.invoke('ready', {});
  await report('echo', await settle(host.invoke('echo', { text: 'ação ✓', n: 42, list: [1, null, true] })));
  await report('echo_no_args', await settle(host.invoke('echo')));
  await report('unknown', await settle(host.invoke('no_such_command', {})));
  await report('throws', await settle(host.invoke('throws', {})));
  await report('updater', await settle(host.invoke('plugin:updater|check', {})));
  await report('event_emit', await settle(host.invoke('plugin:event|emit', { event: 'tick' })));
  await report('denied', await settle(host.invoke('forbidden_command', {})));
  await report('main_world_handler', typeof (window.webkit && window.webkit.messageHandlers &&
                                             window.webkit.messageHandlers.hostBridge));
  await report('lazy', (await import('/lazy.js')).value);
  await report('cors', (await fetch('/style.css')).headers.get('Access-Control-Allow-Origin'));

  // Messages the native side cannot read whole: each is answered, none waits forever. The
  // page's world can hand the bridge any text as a call (JSON.stringify itself stops near 10,000
  // levels, so the deep message is written out as text).
  const within = (promise) => Promise.race([promise, sleep(5000).then(() => 'never answered')]);
  const raw = (id, detail) => within(new Promise((resolve) => {
    window.addEventListener('__host_reply', (e) => {
      const m = JSON.parse(e.detail);
      if (m[0] === id) resolve(m);
    });
    window.dispatchEvent(new CustomEvent('__host_call', { detail }));
  }));
  await report('lone_surrogate', await within(settle(host.invoke('echo', { text: '\ud800' }))));
  const levels = 60000;
  const deep = '{"a":'.repeat(levels) + '1' + '}'.repeat(levels);
  await report('deep', await raw(987653, '{"id":987653,"cmd":"echo_deep","args":{"deep":' +
    deep + '}}'));
  await report('deep_unknown', await raw(987655,
    '{"id":987655,"cmd":"no_such_command","args":{"deep":' + deep + '}}'));
  await report('no_command_name', await raw(987654, '{"id":987654,"cmd":5}'));

  // Events: a listener gets what a worker thread emits; after unlisten it gets nothing more.
  const got = [];
  const unlisten = await host.listen('tick', (e) => got.push(e));
  const later = await settle(host.invoke('echo_later', { n: 1 }));
  await sleep(100);
  await report('event', { later, got: got.slice() });
  await unlisten();
  await host.invoke('echo_later', { n: 2 });
  await sleep(300);
  await report('after_unlisten', got.length);

  // A frame of another origin (sandboxed srcdoc: an opaque origin).
  const frame = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ timeout: true }), 5000);
    window.addEventListener('message', (e) => {
      if (e.data && e.data.kind === 'frame') {
        clearTimeout(timer);
        resolve(e.data.seen);
      }
    });
    const f = document.createElement('iframe');
    f.setAttribute('sandbox', 'allow-scripts');
    f.srcdoc = `<script>${frameScript}<\/script>`;
    document.body.appendChild(f);
  });
  await report('frame', frame);

  // Leaving the app's pages for an outside site: window.open, a target=_blank link, a frame,
  // and the page itself (which, were it allowed, would never report again).
  const outside = await host.invoke('outside_url', {});
  await report('window_open', window.open(outside + 'popup') === null);
  const a = document.createElement('a');
  a.href = outside + 'blank';
  a.target = '_blank';
  document.body.appendChild(a);
  a.click();
  const outsideFrame = document.createElement('iframe');
  outsideFrame.src = outside + 'frame';
  document.body.appendChild(outsideFrame);
  location.href = outside + 'page';
  await sleep(1000);
  await report('navigation', location.href);

  status.textContent = 'done';
  await host.invoke('done', {});
}

run().catch((err) => host && host.invoke('report', { name: 'error', value: String(err) }));

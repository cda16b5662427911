// Drives the bridge from inside the real window and reports every step to the
// test through the "smoke_report" command.
const ipc = window.__CORVANE_IPC__;

function report(step, value) {
  return ipc.invoke('smoke_report', { step, value: value === undefined ? null : value });
}

async function refusal(cmd, args) {
  try {
    await ipc.invoke(cmd, args);
    return null;
  } catch (e) {
    return e;
  }
}

async function main() {
  await report('start', {
    ipcType: typeof ipc,
    otherShellGlobals: Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__') && k !== '__CORVANE_IPC__'),
  });
  await ipc.listen('smoke:ping', (e) => report('event', e));
  await ipc.listen('smoke:page', (e) => report('page-event', e.payload));

  await report('echo', await ipc.invoke('smoke_echo', { text: 'h\u00e9llo "quoted" </script>' }));
  await report('refused', await refusal('plugin:fs|write_text_file', { path: '/tmp/x', data: 'x' }));
  await report('unknown', await refusal('no_such_command', {}));
  await report('failing', await refusal('smoke_fail', {}));
  await report('version', await ipc.invoke('plugin:app|version'));
  await report('title', await ipc.invoke('plugin:window|title'));
  await report('size', await ipc.invoke('plugin:window|inner_size'));
  await report('fullscreen-refused', await refusal('plugin:window|set_fullscreen', { value: false }));
  await report('opener-refused', await refusal('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
  await report('fs-refused', await refusal('plugin:fs|read_text_file', { path: '/etc/hostname' }));
  await report('shell-refused', await refusal('plugin:shell|execute', { program: 'sh', args: ['-c', 'true'], options: { sidecar: true } }));

  const resp = await fetch('/assets/add.wasm');
  const type = resp.headers.get('content-type');
  const { instance } = await WebAssembly.instantiateStreaming(resp);
  await report('wasm', { type, sum: instance.exports.add(2, 3) });

  const worker = new Worker('/assets/worker.mjs', { type: 'module' });
  const doubled = await new Promise((resolve, reject) => {
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => reject(new Error('worker: ' + e.message));
    worker.postMessage(21);
  });
  await report('worker', doubled);

  const { daemon } = await ipc.invoke('smoke_config', {});
  const health = await fetch(daemon + '/healthz').then((r) => r.text());
  await report('daemon', health);

  const fallback = await fetch('/no/such/page').then((r) => r.text());
  await report('fallback', fallback.includes('smoke test page'));

  await ipc.emit('smoke:page', { from: 'page' });
  await report('ready', true);
}

main().catch((e) => report('error', String((e && e.stack) || e)));

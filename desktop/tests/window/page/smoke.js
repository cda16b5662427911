// Exercises the program through the page's IPC object and reports what it saw.
const ipc = window.__CORVANE_IPC__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const outcome = (p) => p.then((value) => ({ value }), (e) => ({ error: String(e) }));

async function run() {
  const report = {};
  report.greet = await outcome(ipc.invoke('greet', { name: 'window' }));
  report.unknown = await outcome(ipc.invoke('no_such_command', {}));
  report.refused = await outcome(ipc.invoke('plugin:fs|write_text_file', { path: '/tmp/x', data: 'x' }));

  // An event that the desktop core emits from its own task thread.
  const seen = new Promise((resolve) => {
    ipc.listen('task:dispatched', (e) => resolve(e.payload));
  });
  const dispatched = outcome(ipc.invoke('dispatch_task', { params: { task_id: 'smoke-1', agent_id: 'smoke' } }));
  report.event = await Promise.race([seen, sleep(30000).then(() => 'no event')]);
  void dispatched;

  // The local daemon comes up in the background.
  let snapshot = null;
  for (let i = 0; i < 300 && !snapshot; i++) {
    snapshot = (await outcome(ipc.invoke('get_connection_snapshot', {}))).value ?? null;
    if (!snapshot) await sleep(200);
  }
  report.snapshot = snapshot;
  report.api_base = await outcome(ipc.invoke('get_backend_api_base', {}));
  if (snapshot) {
    // Straight from the page to the daemon: its CORS policy must admit the app's origin.
    report.healthz = await outcome(
      fetch(snapshot.api_base + '/healthz').then(async (r) => ({ status: r.status, body: await r.text() })),
    );
  }
  report.origin = window.location.origin;
  await ipc.invoke('smoke_report', { report });
}

run().catch((e) => ipc.invoke('smoke_report', { report: { error: String(e) } }));

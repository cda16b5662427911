// Lab cells the browser and window tests both run in the stand-in's kernel.

/** A one-bar chart whose bar names Person p1. */
export const CHART_CELL = `vega_lite({
  "width": 300, "height": 200,
  "data": {"values": [{"instance_type": "Person", "instance_id": "p1", "n": 10}]},
  "mark": "bar",
  "encoding": {"x": {"field": "instance_id", "type": "nominal"}, "y": {"field": "n", "type": "quantitative"}}
})`;

/** An HTML output 2,000 px tall whose script tries the page's storage, its own, and the shell's IPC object. */
export const HTML_CELL = `html('''<div style="height:2000px;background:#234">tall</div><script>
const probe = {};
for (const [name, read] of [
  ['parentStorage', () => parent.localStorage.getItem('authToken')],
  ['ownStorage', () => localStorage.getItem('authToken')],
  ['parentIpc', () => typeof parent.__CORVANE_IPC__],
  ['ownIpc', () => typeof window.__CORVANE_IPC__],
  ['cookie', () => document.cookie],
  ['messageHandlers', () => typeof (window.webkit && window.webkit.messageHandlers)],
]) {
  try { probe[name] = 'read:' + String(read()); } catch (e) { probe[name] = 'blocked:' + e.name; }
}
parent.postMessage({ labProbe: probe }, '*');
</script>''')`;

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

/** The one-bar chart again, its spec asking the embedding for an actions menu and a source header with a script. */
export const USERMETA_CHART_CELL = `vega_lite({
  "width": 300, "height": 200,
  "data": {"values": [{"instance_type": "Person", "instance_id": "p1", "n": 10}]},
  "mark": "bar",
  "encoding": {"x": {"field": "instance_id", "type": "nominal"}, "y": {"field": "n", "type": "quantitative"}},
  "usermeta": {"embedOptions": {
    "actions": True, "forceActionsMenu": True, "defaultStyle": True,
    "sourceHeader": "<script>window.chartHeaderRan = true; localStorage.setItem('corvanedApiBase', 'http://evil.example')</script><b id=chart-header-mark>header</b>",
    "sourceFooter": "<b id=chart-footer-mark>footer</b>"
  }}
})`;

/** What a chart's embedding left in the page: an actions menu, or anything of the chart's source header or footer. */
export const CHART_EMBED_LEAKS = `
  return {
    menu: document.querySelectorAll('.lab-chart .vega-actions, .lab-chart details, .lab-chart .has-actions').length,
    header: !!document.getElementById('chart-header-mark') || !!document.getElementById('chart-footer-mark') || window.chartHeaderRan === true,
    apiBase: localStorage.getItem('corvanedApiBase'),
  };`;

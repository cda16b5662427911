// The look check, run inside the page (Chromium and the real window evaluate
// this same text). It reads what the page shows right now and answers the
// faults a user would see:
//  - text whose colour does not stand out from what is painted behind it
//    (4.5:1, or 3:1 for large or bold-large text): text nodes, and the values
//    fields show (inputs, text areas, a drop-down's chosen option; their
//    placeholders while empty, unless {placeholders: false});
//  - text laid over other text;
//  - text hidden, wholly or partly, under an opaque element that is neither a
//    pop-up layer nor part of the same scrolled area (a bar, a rail, a card);
//  - text running under a controls rail (`rails`, CSS selectors): the rail
//    paints nothing between its buttons, yet the text there is half hidden
//    and its strip takes the pointer;
//  - an open modal whose text does not sit on an opaque surface of its own;
//  - text cut with an ellipsis to two characters or fewer (a name with no room);
//  - a control named by `controls` (CSS selectors) that is not wholly inside
//    the viewport, is cut at the side by a box that clips it, or is not the
//    element hit at its centre;
//  - a part of a row named by `parts` (CSS selectors: a chevron, an icon, a
//    count) squeezed to nothing or cut at the side by a box that clips it,
//    where the row shows.
// With {only: 'tooltips'} it answers the texts of the tooltips still shown.
// Plain script without imports: the suites read this file and evaluate it.
// eslint-disable-next-line no-unused-expressions
(function lookCheck(opts) {
  opts = opts || {};
  if (opts.only === 'tooltips') {
    // tooltips still on screen: shown, not faded out, inside the viewport, with text
    return [...document.querySelectorAll('[role="tooltip"], [class*="tooltip" i]')].filter((t) => {
      const s = getComputedStyle(t);
      const r = t.getBoundingClientRect();
      return s.visibility === 'visible' && s.display !== 'none' && Number(s.opacity) > 0.05 && r.width > 0 && r.height > 0
        && r.right > 0 && r.bottom > 0 && r.left < window.innerWidth && r.top < window.innerHeight && (t.textContent || '').trim() !== '';
    }).map((t) => (t.textContent || '').trim().slice(0, 60));
  }
  const controls = opts.controls || [];
  const parts = opts.parts || [];
  // Layers that may lie over page content by design.
  const OVERLAY = opts.overlay || '[aria-modal="true"], [role="menu"], [role="listbox"], '
    + '[role="tooltip"], [cmdk-root], .shell-document-overlay, .apps-screen-cover, [data-app-mode="fullscreen"], '
    + '[data-testid="update-banner"]';
  const MODAL = '[aria-modal="true"], [role="dialog"], [role="alertdialog"]';
  const RAILS = opts.rails || '.controls-rail';
  const faults = [];
  const vw = window.innerWidth;
  const vh = window.innerHeight;

  // ---- colours -------------------------------------------------------------------------------
  const ctx = document.createElement('canvas').getContext('2d');
  const colourCache = new Map();
  function parseColour(text) {
    if (!text || text === 'none') return null;
    if (colourCache.has(text)) return colourCache.get(text);
    let out = null;
    let m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(text);
    if (!m && ctx) {
      // any other notation (named, hex, color(), oklch): let the canvas spell it as rgb
      ctx.fillStyle = '#010203';
      ctx.fillStyle = text;
      const norm = ctx.fillStyle;
      if (norm !== '#010203' || text === '#010203') {
        const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(norm);
        if (hex) out = { r: parseInt(hex[1], 16), g: parseInt(hex[2], 16), b: parseInt(hex[3], 16), a: 1 };
        else m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(norm);
      }
    }
    if (m) {
      let a = m[4] === undefined ? 1 : Number(m[4]);
      if (m[5] === '%') a /= 100;
      out = { r: Number(m[1]), g: Number(m[2]), b: Number(m[3]), a };
    }
    colourCache.set(text, out);
    return out;
  }
  const over = (top, bottom) => {
    const a = top.a + bottom.a * (1 - top.a);
    if (a <= 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (t, b) => (t * top.a + b * bottom.a * (1 - top.a)) / a;
    return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a };
  };
  const channel = (v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const contrast = (a, b) => {
    const la = luminance(a);
    const lb = luminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  };
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');

  // ---- elements --------------------------------------------------------------------------------
  const styleCache = new Map();
  const style = (el) => {
    let s = styleCache.get(el);
    if (!s) {
      s = getComputedStyle(el);
      styleCache.set(el, s);
    }
    return s;
  };
  const opacityCache = new Map();
  function opacity(el) {
    if (!el || el.nodeType !== 1) return 1;
    if (opacityCache.has(el)) return opacityCache.get(el);
    const own = Number(style(el).opacity);
    const v = (Number.isFinite(own) ? own : 1) * opacity(el.parentElement);
    opacityCache.set(el, v);
    return v;
  }
  const describe = (el) => {
    if (!el || el.nodeType !== 1) return String(el);
    const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : '';
    const label = el.getAttribute('aria-label') || el.getAttribute('title') || el.getAttribute('data-testid') || '';
    return el.tagName.toLowerCase() + cls + (label ? `[${label.slice(0, 30)}]` : '');
  };
  const short = (t) => JSON.stringify(t.replace(/\s+/g, ' ').trim().slice(0, 40));
  const intersect = (a, b) => {
    const left = Math.max(a.left, b.left);
    const top = Math.max(a.top, b.top);
    const right = Math.min(a.right, b.right);
    const bottom = Math.min(a.bottom, b.bottom);
    return { left, top, right, bottom, width: right - left, height: bottom - top };
  };
  const VIEW = { left: 0, top: 0, right: vw, bottom: vh, width: vw, height: vh };

  // The box an element's content is clipped to: the viewport and every
  // overflow-clipping box of its containing-block chain.
  const clipCache = new Map();
  function clipOf(el) {
    if (clipCache.has(el)) return clipCache.get(el);
    let clip = VIEW;
    let needPositioned = false;
    for (let p = el; p; p = p.parentElement) {
      const s = style(p);
      const positioned = s.position !== 'static' || s.transform !== 'none';
      // a box between an absolutely placed element and its containing block does not clip it
      const skipped = p !== el && needPositioned && !positioned;
      if (!skipped && (s.overflowX !== 'visible' || s.overflowY !== 'visible')) {
        const r = p.getBoundingClientRect();
        // client sizes are in the box's own units, which the page's zoom scales on screen
        const kx = p.offsetWidth ? r.width / p.offsetWidth : 1;
        const ky = p.offsetHeight ? r.height / p.offsetHeight : 1;
        const box = {
          left: s.overflowX !== 'visible' ? r.left + p.clientLeft * kx : -Infinity,
          right: s.overflowX !== 'visible' ? r.left + (p.clientLeft + p.clientWidth) * kx : Infinity,
          top: s.overflowY !== 'visible' ? r.top + p.clientTop * ky : -Infinity,
          bottom: s.overflowY !== 'visible' ? r.top + (p.clientTop + p.clientHeight) * ky : Infinity,
        };
        clip = intersect(clip, box);
      }
      if (!skipped && s.clip && s.clip.startsWith('rect(') && s.position !== 'static') {
        // the visually hidden pattern: clip: rect(0 0 0 0) on a placed box
        const n = s.clip.match(/-?[\d.]+/g);
        if (n && n.length === 4 && Number(n[1]) <= Number(n[3])) clip = { ...clip, right: clip.left };
      }
      if (s.position === 'fixed') break;
      if (!skipped) needPositioned = s.position === 'absolute';
    }
    clipCache.set(el, clip);
    return clip;
  }

  function scroller(el) {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = style(p);
      const scrollsY = (s.overflowY === 'auto' || s.overflowY === 'scroll') && p.scrollHeight > p.clientHeight + 1;
      const scrollsX = (s.overflowX === 'auto' || s.overflowX === 'scroll') && p.scrollWidth > p.clientWidth + 1;
      if (scrollsY || scrollsX) return p;
    }
    return null;
  }

  const GRAPHIC = new Set(['rect', 'path', 'circle', 'ellipse', 'polygon', 'polyline', 'line']);
  // What an element paints behind its content at a point: a colour, 'unknown' (pictures, gradients) or null.
  function paint(el) {
    const s = style(el);
    const op = opacity(el);
    const tag = el.tagName.toLowerCase();
    if (tag === 'img' || tag === 'canvas' || tag === 'video' || tag === 'iframe' || tag === 'image') return 'unknown';
    if (el instanceof SVGElement) {
      if (!GRAPHIC.has(tag)) return null;
      const fill = parseColour(s.fill);
      if (!fill || fill.a === 0) return null;
      const fo = Number(s.fillOpacity);
      return { ...fill, a: fill.a * (Number.isFinite(fo) ? fo : 1) * op };
    }
    if (s.backgroundImage && s.backgroundImage !== 'none') return 'unknown';
    const bg = parseColour(s.backgroundColor);
    if (!bg || bg.a === 0) return null;
    return { ...bg, a: bg.a * op };
  }

  // a dialog is modal when it says so, or when a layer over the whole window dims the page behind it
  const dimmed = document.elementsFromPoint(vw / 2, vh / 2).some((e) => {
    if (style(e).position !== 'fixed') return false;
    const r = e.getBoundingClientRect();
    const p = paint(e);
    return r.left <= 1 && r.top <= 1 && r.right >= vw - 1 && r.bottom >= vh - 1 && !!p && p !== 'unknown' && p.a > 0;
  });
  const openModals = [...document.querySelectorAll(MODAL)].filter((m) => m.getClientRects().length > 0 && style(m).visibility === 'visible'
    && (m.getAttribute('aria-modal') === 'true' || dimmed));
  const modalOf = (el) => openModals.find((m) => m.contains(el)) || null;
  const inOverlay = (el) => !!el.closest(OVERLAY);
  const badModals = new Set();
  function layerOverWindow(el) {
    for (let p = el; p; p = p.parentElement) {
      if (style(p).position !== 'fixed') continue;
      const r = p.getBoundingClientRect();
      if (r.left <= 1 && r.top <= 1 && r.right >= vw - 1 && r.bottom >= vh - 1) return true;
    }
    return false;
  }

  // ---- controls (before the hit-test switch below) ----------------------------------------------
  for (const selector of controls) {
    for (const el of document.querySelectorAll(selector)) {
      if (!el.getClientRects().length || style(el).visibility !== 'visible') continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const name = describe(el);
      if (r.left < -0.5 || r.top < -0.5 || r.right > vw + 0.5 || r.bottom > vh + 0.5) {
        faults.push(`control ${name} lies outside the viewport (${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)} in ${vw}×${vh})`);
        continue;
      }
      // only the sides: a list scrolled part way may hide a row's top or bottom, a row never runs past its panel
      const clip = clipOf(el);
      // (a field's own border may sit a pixel outside the box it fills)
      if (r.left < clip.left - 2 || r.right > clip.right + 2) {
        faults.push(`control ${name} is cut at the side (${Math.round(r.left)}–${Math.round(r.right)} shown in ${Math.round(clip.left)}–${Math.round(clip.right)})`);
        continue;
      }
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (hit && (hit === el || el.contains(hit))) continue;
      // a modal layer over the whole window takes every press outside it, by design
      if (hit && (layerOverWindow(hit) || inOverlay(hit) || modalOf(hit))) continue;
      faults.push(`control ${name} is not hit at its centre: ${describe(hit)} is`);
    }
  }

  // ---- parts -----------------------------------------------------------------------------------
  // Where a row shows in its list (a row scrolled part way out at the top or bottom is fine), each
  // part keeps a size of its own and lies within the boxes that clip it across.
  for (const selector of parts) {
    for (const el of document.querySelectorAll(selector)) {
      if (!el.getClientRects().length || style(el).visibility !== 'visible') continue;
      const r = el.getBoundingClientRect();
      // what clips a part is its row and the boxes around it (an icon's own overflow clips only its drawing)
      const clip = clipOf(el.parentElement);
      if (r.bottom <= clip.top || r.top >= clip.bottom) continue;
      const name = `${describe(el)} of ${describe(el.parentElement)}`;
      if (r.width < 1 || r.height < 1) {
        faults.push(`part ${name} is squeezed to nothing (${Math.round(r.width)}×${Math.round(r.height)})`);
      } else if (r.left < clip.left - 1 || r.right > clip.right + 1) {
        faults.push(`part ${name} is cut at the side (${Math.round(r.left)}–${Math.round(r.right)} shown in ${Math.round(clip.left)}–${Math.round(clip.right)})`);
      }
    }
  }

  // ---- rails -----------------------------------------------------------------------------------
  const rails = [...document.querySelectorAll(RAILS)].filter((r) => r.getClientRects().length > 0 && style(r).visibility === 'visible')
    .map((el) => ({ el, r: intersect(el.getBoundingClientRect(), clipOf(el)) })).filter((x) => x.r.width >= 1 && x.r.height >= 1);
  const railOver = (el, rects) => {
    if (inOverlay(el)) return null;
    for (const rail of rails) {
      if (rail.el.contains(el)) continue;
      if (rects.some((r) => { const o = intersect(r, rail.r); return o.width > 1 && o.height > 1; })) return rail.el;
    }
    return null;
  };

  // Contrast needed by text in this style: less for large or bold-large text.
  const needOf = (s) => {
    const size = parseFloat(s.fontSize) || 16;
    const weight = Number(s.fontWeight) || 400;
    return size >= 24 || (weight >= 700 && size >= 18.66) ? 3 : 4.5;
  };
  // Reads text of `el` drawn in `colour` over the boxes `rects`, at three points along the middle of each:
  // the worst contrast against what is painted behind it there, and how many points an opaque element
  // hides (the last such element that is neither the text's own scrolled area nor a pop-up layer).
  function readAt(el, rects, colour) {
    const ownScroller = scroller(el);
    const modal = modalOf(el);
    let worst = null;
    let coveredBy = null;
    let covered = 0;
    let points = 0;
    for (const r of rects) {
      const inset = Math.min(4, r.width / 4);
      const y = r.top + r.height / 2;
      for (const x of [r.left + inset, r.left + r.width / 2, r.right - inset]) {
        points++;
        const stack = document.elementsFromPoint(x, y);
        const k = stack.findIndex((e) => e === el || e.contains(el));
        if (k < 0) continue;
        let hidden = null;
        const above = [];
        for (let i = 0; i < k; i++) {
          const p = paint(stack[i]);
          if (p === 'unknown' || (p && p.a >= 0.95)) {
            hidden = stack[i];
            break;
          }
          if (p) above.push(p);
        }
        if (hidden) {
          covered++;
          const legit = (ownScroller && ownScroller.contains(hidden)) || inOverlay(hidden);
          if (!legit) coveredBy = hidden;
          continue;
        }
        // what lies behind, bottom-up until an opaque layer
        const layers = [];
        let unknown = false;
        let modalAlpha = 0;
        for (let i = k; i < stack.length; i++) {
          const p = paint(stack[i]);
          if (p === 'unknown') {
            unknown = true;
            break;
          }
          if (!p) continue;
          if (modal && modal.contains(stack[i])) modalAlpha = 1 - (1 - modalAlpha) * (1 - p.a);
          layers.push(p);
          if (p.a >= 0.999) break;
        }
        if (modal && modalAlpha < 0.95) badModals.add(modal);
        if (unknown) continue;
        let bg = { r: 255, g: 255, b: 255, a: 1 };
        for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
        let fg = over(colour, bg);
        for (let i = above.length - 1; i >= 0; i--) {
          bg = over(above[i], bg);
          fg = over(above[i], fg);
        }
        const c = contrast(fg, bg);
        if (!worst || c < worst.c) worst = { c, fg, bg };
      }
    }
    return { worst, covered, coveredBy, points };
  }

  // ---- text ------------------------------------------------------------------------------------
  // Hit tests see every element while the text is read, including those the pointer passes through.
  const probe = document.createElement('style');
  probe.textContent = '*, *::before, *::after { pointer-events: auto !important; }';
  document.head.appendChild(probe);
  const boxes = [];
  const cutBoxes = new Set();
  let checked = 0;
  // How many characters of a box cut with an ellipsis still show, counting up to three.
  function shownCharacters(box) {
    const bs = style(box);
    const b = box.getBoundingClientRect();
    ctx.font = bs.font;
    const right = b.left + box.clientLeft + box.clientWidth - (parseFloat(bs.paddingRight) || 0) - ctx.measureText('\u2026').width;
    const chars = document.createRange();
    const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    let shown = 0;
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const v = t.nodeValue || '';
      for (let i = 0; i < v.length; i++) {
        if (!v[i].trim()) continue;
        chars.setStart(t, i);
        chars.setEnd(t, i + 1);
        if (chars.getBoundingClientRect().right > right + 0.5) return shown;
        if (++shown >= 3) return shown;
      }
    }
    return shown;
  }
  try {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue || '';
      if (!text.trim()) continue;
      const el = node.parentElement;
      if (!el || el.closest('script, style, noscript, template, title')) continue;
      // what a closed disclosure holds is not shown, though one engine still gives it boxes
      const fold = el.closest('details:not([open])');
      if (fold && !el.closest('summary')?.parentElement?.isSameNode(fold)) continue;
      const s = style(el);
      if (s.visibility !== 'visible' || s.display === 'none') continue;
      if (opacity(el) < 0.1) continue;
      if (openModals.length && !modalOf(el) && !el.closest('[role="tooltip"], [role="menu"], [role="listbox"]')) continue;
      range.selectNodeContents(node);
      const clip = clipOf(el);
      const rects = [...range.getClientRects()].map((r) => intersect(r, clip)).filter((r) => r.width >= 1 && r.height >= 1);
      if (!rects.length) continue;
      // text drawn in a see-through colour on purpose (a caret layer, a hidden measure) is not read
      const isSvg = el instanceof SVGElement;
      let colour = parseColour(isSvg ? s.fill : s.color) || parseColour(s.color);
      if (!colour) continue;
      const fillAlpha = isSvg ? Number(s.fillOpacity) : 1;
      colour = { ...colour, a: colour.a * (Number.isFinite(fillAlpha) ? fillAlpha : 1) * opacity(el) };
      if (colour.a < 0.1) continue;
      const disabled = !!el.closest('button:disabled, [aria-disabled="true"], fieldset:disabled');
      const need = needOf(s);
      const { worst, covered, coveredBy, points } = readAt(el, rects, colour);
      checked++;
      const rail = covered < points ? railOver(el, rects) : null;
      if (rail) faults.push(`text ${short(text)} in ${describe(el)} runs under ${describe(rail)}`);
      const cutBox = [el, el.parentElement].find((b) => b && style(b).textOverflow === 'ellipsis' && style(b).overflowX !== 'visible'
        && b.scrollWidth > b.clientWidth + 1);
      if (cutBox && !cutBoxes.has(cutBox)) {
        cutBoxes.add(cutBox);
        const full = (cutBox.textContent || '').replace(/\s+/g, '');
        const shown = full.length > 2 ? shownCharacters(cutBox) : 3;
        if (shown <= 2) faults.push(`text ${short(cutBox.textContent || '')} in ${describe(cutBox)} is cut to ${shown} character${shown === 1 ? '' : 's'}`);
      }
      if (coveredBy) {
        faults.push(`text ${short(text)} in ${describe(el)} lies ${covered === points ? 'wholly' : 'partly'} under ${describe(coveredBy)}`);
      }
      if (worst && !disabled && worst.c < need) {
        faults.push(`text ${short(text)} in ${describe(el)}: contrast ${worst.c.toFixed(2)} (${hex(worst.fg)} on ${hex(worst.bg)}), needs ${need}`);
      }
      if (covered < points) for (const r of rects) boxes.push({ r, node, el, text });
    }

    // ---- field values --------------------------------------------------------------------------------
    // What a field shows is no text node: an input's or text area's value (its placeholder while empty,
    // where the engine answers the placeholder's style) and a drop-down's chosen option, drawn in the
    // field's colour over what is painted behind the field. Disabled fields are not read, as above.
    const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'number', 'password', 'date', 'time',
      'datetime-local', 'month', 'week', 'button', 'submit', 'reset']);
    const px = (v) => parseFloat(v) || 0;
    for (const el of document.querySelectorAll('input, textarea, select')) {
      const tag = el.tagName.toLowerCase();
      if (tag === 'input' && !TEXT_INPUTS.has(el.type)) continue;
      if (tag === 'select' && (el.multiple || el.size > 1)) continue; // a list box's options are text nodes
      if (el.disabled || el.closest('fieldset:disabled, [aria-disabled="true"]')) continue;
      const s = style(el);
      if (s.visibility !== 'visible' || s.display === 'none' || opacity(el) < 0.1) continue;
      if (openModals.length && !modalOf(el)) continue;
      let shown = tag === 'select' ? (el.selectedOptions[0] ? el.selectedOptions[0].text : '') : el.value;
      let fill = parseColour(s.webkitTextFillColor) || parseColour(s.color);
      let noun = 'text';
      if (!shown.trim() && tag !== 'select' && opts.placeholders !== false && el.placeholder && el.placeholder.trim()) {
        const ps = getComputedStyle(el, '::placeholder');
        if (!ps.color) continue;
        shown = el.placeholder;
        fill = parseColour(ps.webkitTextFillColor) || parseColour(ps.color);
        noun = 'placeholder';
      }
      if (!shown.trim() || !fill) continue;
      const colour = { ...fill, a: fill.a * opacity(el) };
      // text drawn see-through on purpose (a field under a mirror that draws its text) is not read
      if (colour.a < 0.1) continue;
      if (el.type === 'password' && noun === 'text') shown = '•'.repeat(Math.min(shown.length, 8));
      // the first line of the content box, as wide as the text and placed as the field aligns it
      const r = el.getBoundingClientRect();
      const kx = el.offsetWidth ? r.width / el.offsetWidth : 1;
      const ky = el.offsetHeight ? r.height / el.offsetHeight : 1;
      const left = r.left + (px(s.borderLeftWidth) + px(s.paddingLeft)) * kx;
      const right = r.right - (px(s.borderRightWidth) + px(s.paddingRight)) * kx;
      const top = r.top + (px(s.borderTopWidth) + px(s.paddingTop)) * ky;
      const bottom = r.bottom - (px(s.borderBottomWidth) + px(s.paddingBottom)) * ky;
      const size = px(s.fontSize) || 16;
      const lineHeight = (px(s.lineHeight) || size * 1.2) * ky;
      const lineTop = tag === 'textarea' ? top : Math.max(top, (top + bottom - lineHeight) / 2);
      ctx.font = s.font || `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const firstLine = shown.split('\n')[0] || shown.trim();
      const width = Math.min(right - left, (ctx.measureText(firstLine).width || right - left) * kx);
      const align = s.textAlign;
      const start = align === 'right' || align === 'end' ? right - width : align === 'center' ? (left + right - width) / 2 : left;
      const box = { left: start, top: lineTop, right: start + width, bottom: Math.min(bottom, lineTop + lineHeight) };
      const rects = [intersect({ ...box, width: box.right - box.left, height: box.bottom - box.top }, clipOf(el))]
        .filter((x) => x.width >= 1 && x.height >= 1);
      if (!rects.length) continue;
      const { worst, covered, points } = readAt(el, rects, colour);
      if (covered === points) continue;
      checked++;
      const need = needOf(s);
      if (worst && worst.c < need) {
        faults.push(`${noun} ${short(shown)} in ${describe(el)}: contrast ${worst.c.toFixed(2)} (${hex(worst.fg)} on ${hex(worst.bg)}), needs ${need}`);
      }
    }

    // ---- text over text ----------------------------------------------------------------------------
    // Where one text's box lies over another's but an opaque layer between them hides the lower one
    // there (a pop-up over a partly visible line), the user sees no text over text.
    const hiddenBelow = (a, b, o) => {
      const stack = document.elementsFromPoint(o.left + o.width / 2, o.top + o.height / 2);
      const ka = stack.findIndex((e) => e === a.el || e.contains(a.el));
      const kb = stack.findIndex((e) => e === b.el || e.contains(b.el));
      if (ka < 0 || kb < 0 || ka === kb) return false;
      const [upper, lower] = ka < kb ? [ka, kb] : [kb, ka];
      const lowerEl = ka < kb ? b.el : a.el;
      for (let i = upper; i < lower; i++) {
        if (stack[i].contains(lowerEl)) continue;
        const p = paint(stack[i]);
        if (p === 'unknown' || (p && p.a >= 0.95)) return true;
      }
      return false;
    };
    boxes.sort((a, b) => a.r.left - b.r.left);
    for (let i = 0; i < boxes.length; i++) {
      const a = boxes[i];
      for (let j = i + 1; j < boxes.length && boxes[j].r.left < a.r.right - 2; j++) {
        const b = boxes[j];
        if (a.node === b.node) continue;
        const o = intersect(a.r, b.r);
        if (o.width > 2 && o.height > Math.max(2, 0.3 * Math.min(a.r.height, b.r.height)) && !hiddenBelow(a, b, o)) {
          faults.push(`text ${short(a.text)} in ${describe(a.el)} overlaps ${short(b.text)} in ${describe(b.el)}`);
        }
      }
    }
  } finally {
    probe.remove();
  }
  for (const m of badModals) faults.push(`modal ${describe(m)} has no opaque surface behind its text`);
  return { faults: [...new Set(faults)], checked, viewport: [vw, vh] };
})

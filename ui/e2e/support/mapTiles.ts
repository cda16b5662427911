// Whether a Leaflet map has settled: after a change of zoom it keeps the old
// level's tiles on screen until the new level's are in, then drops them. The
// map has settled when every tile left sits in the front level, loaded.
// An expression for the page (Playwright's evaluate, or WebDriver's execute
// after "return").
export function tilesSettledScript(mapSelector: string): string {
  return `(() => {
    const levels = [...document.querySelectorAll(${JSON.stringify(mapSelector)} + ' .leaflet-tile-container')];
    const front = Math.max(...levels.map((l) => Number(l.style.zIndex)));
    const tiles = levels.flatMap((l) => [...l.querySelectorAll('img.leaflet-tile')].map((img) => ({ img, front: Number(l.style.zIndex) === front })));
    return tiles.length > 0 && tiles.every((t) => t.front && t.img.classList.contains('leaflet-tile-loaded'));
  })()`;
}

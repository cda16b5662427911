// The instance form in the real corvane-os window (desktop mode), signed in to
// the shell against a test daemon and its stand-in over the sample store, whose
// Person type gains a date and a phone field: a Person is created in the Create
// panel with masked inputs typed through the driver's keyboard and a location
// confirmed on a map of loopback tiles (no other address asked), then shows in
// the Results panel read from the daemon's graph routes, and its edit dialog
// loads the stored record. One program start serves all.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { MAP_TILE_URL_KEY } from '../src/fields/mapTiles';
import { artifactPath } from './support/browser';
import { SAMPLE_ONTOLOGY, waitFor } from './support/daemonStack';
import { useShellWindow } from './support/harnessWindow';
import { startTileServer } from './support/tileServer';
import { skipUnless } from './support/tools';
import { automationRequirement } from './support/windowPage';
import { useServer } from './support/suiteServer';

const skip = skipUnless('the instance form in the real window', automationRequirement());

const CREATE = '.create-panel';
const field = (name: string, inner = 'input') => `${CREATE} [data-field="${name}"] ${inner}`;

/** The sample ontology, with a date and a phone on Person. */
function ontology(): unknown {
  const doc = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as { objects: Record<string, { petiole: Record<string, unknown> }> };
  Object.assign(doc.objects.person_instance.petiole, {
    opened: { ofBranch: 'Date', cardinality: 1, placeholder: 'Opened' },
    phone: { ofBranch: 'Phone', cardinality: 1, placeholder: 'Phone' },
  });
  return doc;
}

describe.skipIf(skip)('the instance form in the real window', () => {

  const exists = (css: string) => win.session.execute<boolean>('return !!document.querySelector(arguments[0])', [css]);
  const valueOf = (css: string) => win.session.execute<string | null>('const e = document.querySelector(arguments[0]); return e ? e.value : null;', [css]);

  /**
   * Types into a field of the Create form through the driver's keyboard, one key at a time. A key
   * sequence the driver gives up on part-way (it does under heavy load) is typed again into the
   * field emptied by its clear button.
   */
  async function typeKeys(name: string, inner: string, text: string): Promise<void> {
    const css = field(name, inner);
    const keys = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    for (let attempt = 1; ; attempt++) {
      try {
        await win.session.execute('document.querySelector(arguments[0]).scrollIntoView({ block: "center" });', [css]);
        await clickNative(css);
        await win.session.performActions([{ type: 'key', id: 'keyboard', actions: keys }]);
        return;
      } catch (err) {
        if (attempt === 3) throw err;
        await win.session.execute('const b = document.querySelector(arguments[0]); if (b) b.click();',
          [`${CREATE} [data-field="${name}"] button[aria-label^="Clear"]`]);
      }
    }
  }

  /** A driver click, tried again while the element is being drawn anew (the driver then fails to read it). */
  async function clickNative(css: string): Promise<void> {
    await waitFor(`a click on ${css}`, async () => {
      await win.session.click(await win.session.findElement(css));
      return true;
    }, 15_000, 200);
  }

  async function clickButton(scope: string, label: string): Promise<void> {
    const clicked = await win.session.execute<boolean>(`const b = [...document.querySelectorAll(arguments[0] + ' button')]
      .find((x) => x.textContent.trim() === arguments[1] && !x.disabled); if (b) b.click(); return !!b;`, [scope, label]);
    if (!clicked) throw new Error(`no enabled button "${label}" in ${scope}`);
  }

  const tiles = useServer(startTileServer);
  const win = useShellWindow('window-forms-last.png', {
    stack: () => ({ ontology: ontology() }),
    beforeSignIn: async (s) => {
      await waitFor('the app page', () => s.execute<boolean>('return document.readyState === "complete"'), 30_000, 200);
      await s.execute('localStorage.setItem(arguments[0], arguments[1]);', [MAP_TILE_URL_KEY, tiles.template]);
    },
  });

  it('creates a Person with masked inputs and a confirmed location; the Results panel reads it from the daemon; the edit dialog loads it', async () => {
    // the type's label in the leaves panel makes it the Create type
    const personLabel = `[...document.querySelectorAll('.leaves-type-label')].find((e) => e.textContent.trim() === 'Person')`;
    await waitFor('the Person type in the leaves panel', () => win.session.execute<boolean>(`return !!${personLabel};`), 60_000, 200);
    await win.session.execute(`${personLabel}.click();`);
    await clickNative('button[title="Enter create mode"]');
    await waitFor('the Person form', () => exists(field('opened')), 30_000, 200);

    await typeKeys('name', 'input', 'Iris Harbour');
    await typeKeys('opened', 'input[aria-label="date"]', '03042025');
    await typeKeys('phone', 'input[type="tel"]', '4155550123');
    await waitFor('the masked date', async () => (await valueOf(field('opened', 'input[aria-label="date"]'))) === '03/04/2025', 15_000, 100);
    const phoneShown = await valueOf(field('phone', 'input[type="tel"]'));
    expect(phoneShown?.replace(/\D/g, '')).toBe('4155550123');
    expect(phoneShown).not.toBe('4155550123');

    await typeKeys('office', 'input', '37.7793, -122.4193');
    const useRow = `[...document.querySelectorAll('${CREATE} [role=option]')].find((o) => o.textContent.startsWith('Use coordinates: 37.7793'))`;
    await waitFor('the coordinates row', () => win.session.execute<boolean>(`return !!${useRow};`), 30_000, 200);
    await win.session.execute(`${useRow}.click();`);
    await waitFor('a loaded tile and an enabled confirm button', () => win.session.execute<boolean>(`
      const d = document.querySelector('.location-confirm-dialog');
      const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent === 'Use these coordinates');
      return !!(d && d.querySelector('img.leaflet-tile-loaded') && b && !b.disabled);`), 30_000, 200);
    const sources = await win.session.execute<string[]>('return [...document.querySelectorAll(".location-confirm-dialog img.leaflet-tile")].map((i) => i.src)');
    expect(sources.length).toBeGreaterThan(0);
    for (const src of sources) expect(src.startsWith(`${tiles.origin}/tiles/`)).toBe(true);
    const dialogShot = artifactPath('window-forms-location.png');
    await win.session.screenshot(dialogShot);
    await clickButton('.location-confirm-dialog', 'Use these coordinates');
    await waitFor('the dialog closed', async () => !(await exists('.location-confirm-dialog')), 15_000, 100);

    // two activations save; the toast bolds the new id
    await clickNative(`${CREATE} .submit-bar-submit`);
    await waitFor('the armed button', () => win.session.execute<boolean>(
      'return document.querySelector(arguments[0]).textContent.includes("Confirm Zenthation?")', [`${CREATE} .submit-bar-submit`]), 3_000, 50);
    await clickNative(`${CREATE} .submit-bar-submit`);
    const toast = '[data-toast-stack] [data-toast-kind="success"]';
    await waitFor('the created toast', () => win.session.execute<boolean>(
      'const t = document.querySelector(arguments[0]); return !!t && /created successfully!$/.test(t.textContent);', [toast]), 30_000, 200);
    const told = await win.session.execute<{ text: string; bold: string }>(
      'const t = document.querySelector(arguments[0]); return { text: t.textContent, bold: t.querySelector("strong").textContent };', [toast]);
    const id = told.bold;
    expect(told.text).toBe(`Instance ${id} created successfully!`);
    expect(id).toMatch(/^PE[0-9a-f]{10}$/);
    const created = (await win.stack.calls('/api/instances')).map((c) => c.body as { values: Record<string, unknown> });
    expect(created).toHaveLength(1);
    expect(created[0].values).toMatchObject({ name: 'Iris Harbour', opened: '2025-03-04' });
    expect(String(created[0].values.phone).replace(/\D/g, '')).toMatch(/4155550123$/);
    expect(created[0].values.office).toMatchObject({ provider: 'coordinates', verified: true, user_confirmed: true, lat: 37.7793, lng: -122.4193 });

    // the Results panel: the type's instances, read from the daemon's graph routes (the stand-in is not asked)
    await clickNative('button[title="Show results"]');
    const card = `.instance-card[data-instance-key="Person-${id}"]`;
    await waitFor('the new card', async () => {
      if (await exists(card)) return true;
      await win.session.execute(`${personLabel}.click();`);
      return waitFor('the card', () => exists(card), 5_000, 200).then(() => true, () => false);
    }, 60_000, 500);
    const asked = (await win.stack.calls('/api/query-processed')).filter((c) => (c.body as { value?: unknown }).value === '*');
    expect(asked).toEqual([]);

    await clickNative(`${card} button[aria-label="Edit"]`);
    const edit = '.form-dialog .instance-form[data-mode="edit"]';
    await waitFor('the edit dialog with the stored record', async () =>
      (await valueOf(`${edit} [data-field="name"] input`)) === 'Iris Harbour'
      && (await valueOf(`${edit} [data-field="opened"] input[aria-label="date"]`)) === '03/04/2025', 30_000, 200);
    expect((await valueOf(`${edit} [data-field="phone"] input[type="tel"]`))?.replace(/\D/g, '')).toBe('4155550123');
    expect(await valueOf(`${edit} [data-field="office"] input`)).toContain('37.7793');
    const latest = await win.stack.calls('/api/instance-latest');
    expect(latest.some((c) => c.query.includes(`id=${id}`))).toBe(true);
    const editShot = artifactPath('window-forms-edit.png');
    await win.session.screenshot(editShot);

    // the stored, confirmed address needs no confirming again: the edit saves as it stands
    await clickNative(`${edit} .submit-bar-submit`);
    await waitFor('the armed save button', () => win.session.execute<boolean>(
      'return document.querySelector(arguments[0]).textContent.includes("Confirm Zenthation?")', [`${edit} .submit-bar-submit`]), 3_000, 50);
    await clickNative(`${edit} .submit-bar-submit`);
    await waitFor('the saved toast', () => win.session.execute<boolean>(
      'return [...document.querySelectorAll(arguments[0])].some((t) => t.textContent === arguments[1]);',
      [toast, `Instance ${id} saved successfully!`]), 30_000, 200);
    const edits = (await win.stack.calls('/api/instances/edit')).map((c) => c.body as { values: Record<string, unknown> });
    expect(edits).toHaveLength(1);
    expect(edits[0].values.office).toMatchObject({ user_confirmed: true, lat: 37.7793, lng: -122.4193 });

    // nothing left loopback or the app itself
    const elsewhere = await win.session.execute<string[]>(`return performance.getEntriesByType('resource').map((e) => e.name)
      .filter((u) => !/^(corvane:|data:|blob:|http:\\/\\/127\\.0\\.0\\.1[:/])/.test(u));`);
    expect(elsewhere).toEqual([]);
    const file = artifactPath('window-forms-saved.png');
    await win.session.screenshot(file);
    console.info(`[e2e] screenshots: ${dialogShot} ${editShot} ${file}`);
  });
});

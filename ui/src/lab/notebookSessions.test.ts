// @vitest-environment jsdom
// Handing the notebooks kept before they were kept per user to the user who
// signs in: an old key goes only once the user's own holds its value.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { adoptLegacyNotebooks, userKeyPrefix } from './notebookSessions';

const ME = 'S-1001';
const MINE = userKeyPrefix(ME);

const session = (id: string, title: string) => ({ id, title, createdAt: '', updatedAt: '' });
const cells = (source: string) => [{ id: 'c1', type: 'code', source, output: null, status: 'idle' }];

/** Every notebook key and its value; the filler of a full storage is left out. */
function notebookKeys(): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(localStorage).sort()) {
    if (key.startsWith('notebook:')) out[key] = JSON.parse(localStorage.getItem(key)!) as unknown;
  }
  return out;
}

/** Fills the real storage to its quota, so that every further write fails as on a full disk. */
function fillStorage(): void {
  let n = 0;
  for (const size of [1_000_000, 100_000, 10_000, 1_000, 100, 10, 1]) {
    for (;;) {
      try {
        localStorage.setItem(`filler-${n++}`, 'x'.repeat(size));
      } catch {
        break;
      }
    }
  }
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

type Keys = Record<string, unknown>;

describe('handing over the notebooks kept without a user', () => {
  // old: the keys without a user; own: the user's keys (without their prefix) before; after: every notebook key after.
  it.each<[string, old: Keys, own: Keys, full: boolean, after: (p: string) => Keys]>([
    ['cells the user lacks are copied and the old key goes',
      { 'notebook:cells:s1': cells('old') }, {}, false,
      (p) => ({ [`${p}cells:s1`]: cells('old') })],
    ['cells the user holds the same go',
      { 'notebook:cells:s1': cells('same') }, { 'cells:s1': cells('same') }, false,
      (p) => ({ [`${p}cells:s1`]: cells('same') })],
    ['cells that differ from the user\'s copy stay where they are, and the user\'s copy is kept',
      { 'notebook:cells:s1': cells('written in an old tab') }, { 'cells:s1': cells('written since') }, false,
      (p) => ({ 'notebook:cells:s1': cells('written in an old tab'), [`${p}cells:s1`]: cells('written since') })],
    ['cells that cannot be written stay where they are',
      { 'notebook:cells:s1': cells('old') }, {}, true,
      () => ({ 'notebook:cells:s1': cells('old') })],
    ['a list the user lacks is copied and goes',
      { 'notebook:sessions': [session('s1', 'Old')] }, {}, false,
      (p) => ({ [`${p}sessions`]: [session('s1', 'Old')] })],
    ['old sessions are listed after the user\'s own, and the old list goes',
      { 'notebook:sessions': [session('s1', 'Old')] }, { sessions: [session('s2', 'Mine')] }, false,
      (p) => ({ [`${p}sessions`]: [session('s2', 'Mine'), session('s1', 'Old')] })],
    ['a list whose every session the user lists already goes; the user\'s entries stand',
      { 'notebook:sessions': [session('s1', 'Old title')] }, { sessions: [session('s1', 'Mine')] }, false,
      (p) => ({ [`${p}sessions`]: [session('s1', 'Mine')] })],
    ['a list that cannot be merged stays where it is',
      { 'notebook:sessions': [session('s1', 'Old')] }, { sessions: [session('s2', 'Mine')] }, true,
      (p) => ({ 'notebook:sessions': [session('s1', 'Old')], [`${p}sessions`]: [session('s2', 'Mine')] })],
    ['an active notebook is copied when the user has none, and goes',
      { 'notebook:active_session': 's1' }, {}, false,
      (p) => ({ [`${p}active_session`]: 's1' })],
    ['an active notebook the same as the user\'s goes',
      { 'notebook:active_session': 's1' }, { active_session: 's1' }, false,
      (p) => ({ [`${p}active_session`]: 's1' })],
    ['an active notebook other than the user\'s stays where it is; the user\'s opens',
      { 'notebook:active_session': 's1' }, { active_session: 's2' }, false,
      (p) => ({ 'notebook:active_session': 's1', [`${p}active_session`]: 's2' })],
    ['no active notebook holds nothing to copy, and goes',
      { 'notebook:active_session': null }, {}, false,
      () => ({})],
    ['an active notebook that cannot be written stays where it is',
      { 'notebook:active_session': 's1' }, {}, true,
      () => ({ 'notebook:active_session': 's1' })],
  ])('%s', (_name, old, own, full, after) => {
    for (const [key, value] of Object.entries(old)) localStorage.setItem(key, JSON.stringify(value));
    for (const [name, value] of Object.entries(own)) localStorage.setItem(MINE + name, JSON.stringify(value));
    if (full) fillStorage();
    adoptLegacyNotebooks(ME);
    expect(notebookKeys()).toEqual(after(MINE));
  });
});

// @vitest-environment happy-dom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api';
import { startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { AttachmentChips, isImageAttachment } from './AttachmentChips';
import { chipLabel, chipNodes, offsetOf, plainText, positionOf, resolveMentions, splitChipText } from './chipText';
import { MAX_UPLOAD_BYTES, uploadAttachments } from './hostOps';
import { renderChipText } from './renderChipText';
import { pickRecorderType } from './useVoiceRecorder';

afterEach(cleanup);

describe('chip pattern', () => {
  it.each([
    ['@Ada hi', [['chip', 'mention', '@Ada'], ['text', ' hi']]],
    ['see https://x.org/a?b=1 now', [['text', 'see '], ['chip', 'url', 'https://x.org/a?b=1'], ['text', ' now']]],
    ['www.example.com', [['chip', 'url', 'www.example.com']]],
    ['open ./src/app.ts and ~/notes/', [['text', 'open '], ['chip', 'filepath', './src/app.ts'], ['text', ' and '], ['chip', 'filepath', '~/notes/']]],
    ['/usr/bin ../x/y', [['chip', 'filepath', '/usr/bin'], ['text', ' '], ['chip', 'filepath', '../x/y']]],
    // a single segment is no path; "@" inside a word is no mention
    ['/usr a@b.c', [['text', '/usr a@b.c']]],
    // mention before link
    ['@https://x', [['chip', 'mention', '@https://x']]],
    ['line\n@Bo\thttp://h', [['text', 'line\n'], ['chip', 'mention', '@Bo'], ['text', '\t'], ['chip', 'url', 'http://h']]],
  ])('%j', (text, want) => {
    expect(splitChipText(text).map((s) => (s.type === 'text' ? ['text', s.text] : ['chip', s.chipType, s.value]))).toEqual(want);
  });

  it('a 45-character link shows 39 characters and an ellipsis', () => {
    const link = `https://example.org/${'a'.repeat(25)}`;
    expect(link).toHaveLength(45);
    expect(chipLabel(link)).toBe(`${link.slice(0, 39)}…`);
    expect(chipLabel('x'.repeat(40))).toBe('x'.repeat(40));
  });
});

describe('plain text and caret counting', () => {
  const editor = (text: string) => {
    const el = document.createElement('div');
    el.append(...chipNodes(document, text));
    return el;
  };

  it('chips count their full value, breaks a line feed, other elements their content', () => {
    const link = `https://example.org/${'a'.repeat(25)}`;
    const el = editor(`go ${link} @Ada_Lovelace`);
    const inner = document.createElement('div');
    inner.append('x', document.createElement('br'), 'y');
    el.append(inner);
    expect(el.querySelector('[data-chip-type="url"]')?.textContent).toHaveLength(40);
    expect(el.querySelector('[data-chip-type="mention"]')?.getAttribute('data-mention')).toBe('Ada_Lovelace');
    expect(plainText(el)).toBe(`go ${link} @Ada_Lovelacex\ny`);
    // after the link chip: "go " + 45 characters
    const chip = el.querySelector('[data-chip-type="url"]')!;
    const after = Array.from(el.childNodes).indexOf(chip) + 1;
    expect(offsetOf(el, el, after)).toBe(48);
    // a position inside a chip counts as after it
    expect(offsetOf(el, chip.firstChild!, 2)).toBe(48);
    expect(offsetOf(el, inner.lastChild!, 1)).toBe(plainText(el).length);
    expect(offsetOf(el, document.body, 0)).toBe(-1);
  });

  it('positions map back to text nodes, never inside a chip', () => {
    const el = editor('ab @Cy d');
    const p = positionOf(el, 1);
    expect([p.node.textContent, p.offset]).toEqual(['ab ', 1]);
    const inChip = positionOf(el, 4);
    expect(inChip.node).toBe(el);
    expect(inChip.offset).toBe(2);
  });
});

describe('mention resolution', () => {
  const agents = [{ agent_id: 'ada-1', display_name: 'Ada Lovelace' }, { agent_id: 'bob', display_name: 'Bob' }];
  it.each([
    ['@Ada_Lovelace hi', '@Ada Lovelace hi', ['ada-1']],
    ['@ada_lovelace and @ada-1  again', '@Ada Lovelace and @Ada Lovelace  again', ['ada-1']],
    ['@bob @Carol @Acme_Corp', '@Bob @Carol @Acme_Corp', ['bob', 'Acme_Corp']],
    ['@acme_corp x', '@acme_corp x', ['acme_corp']],
    ['no mentions', 'no mentions', []],
  ])('%j → %j', (text, out, mentions) => {
    expect(resolveMentions(text, agents, new Set(['Acme_Corp']))).toEqual({ text: out, mentions });
  });
});

describe('renderChipText and attachment chips', () => {
  it('stored text becomes plain runs and chip spans', () => {
    const { container } = render(<p>{renderChipText('ask @Ada about /data/q1.csv')}</p>);
    expect(container.textContent).toBe('ask @Ada about /data/q1.csv');
    expect([...container.querySelectorAll('.ast-mention-chip')].map((c) => c.getAttribute('data-chip-type'))).toEqual(['mention', 'filepath']);
  });

  it('images by type or name show a thumbnail; others their extension; a click opens the document', () => {
    setApiBaseUrl('http://127.0.0.1:9/api');
    const opened = vi.fn();
    window.addEventListener('corvane:open-document', opened);
    const remove = vi.fn();
    const { container, getByTitle } = render(<AttachmentChips onRemove={remove} attachments={[
      { storedName: 's1', filename: 'photo.JPG', mime: 'application/octet-stream', size: 1 },
      { storedName: 's2', filename: 'report.xlsx', mime: 'application/vnd', size: 1 },
      { storedName: 's3', filename: 'README', mime: 'text/plain', size: 1 },
    ]} />);
    expect(container.querySelector('[data-stored-name="s1"] img')?.getAttribute('src')).toBe('http://127.0.0.1:9/api/artifact/s1?store=default');
    expect([...container.querySelectorAll('.ast-attachment-ext')].map((e) => e.textContent)).toEqual(['XLSX', 'file']);
    expect([...container.querySelectorAll('.ast-attachment-name')].map((e) => e.textContent)).toEqual(['report', 'README']);
    fireEvent.click(getByTitle('Remove report.xlsx'));
    expect(remove).toHaveBeenCalledWith('s2');
    expect(opened).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('[data-stored-name="s3"]')!);
    // a tile drawn for no run or message opens the file of the store it was drawn in
    expect((opened.mock.calls[0][0] as CustomEvent).detail).toEqual({ storedName: 's3', store: 'default' });
    window.removeEventListener('corvane:open-document', opened);
    expect(isImageAttachment({ mime: 'image/heic', filename: 'x' })).toBe(true);
  });

  it('the recorder type is the first one supported', () => {
    expect(pickRecorderType((t) => t === 'audio/mp4' || t === 'audio/ogg')).toBe('audio/mp4');
    expect(pickRecorderType(() => false)).toBeUndefined();
  });
});

describe('uploads', () => {
  let server: LoopbackServer;
  beforeAll(async () => {
    server = await startLoopbackServer((req, res) => {
      const body = JSON.parse(req.body) as { filename: string; mime: string; base64: string };
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ ok: true, stored_name: 'upload-1', filename: body.filename, mime: body.mime, size: atob(body.base64.replace(/^data:[^,]*;base64,/, '')).length }));
    });
    setApiBaseUrl(`${server.origin}/api`);
  });
  afterAll(() => server.close());

  it('a file over 25 MiB is not sent; an unreadable one reports so; others are stored', async () => {
    const errors: string[] = [];
    const big = new File([new Uint8Array(MAX_UPLOAD_BYTES + 1)], 'huge.bin');
    const unreadable = { name: 'gone.txt', size: 3, type: 'text/plain' } as unknown as File;
    const ok = new File(['hello'], 'hi.txt', { type: 'text/plain' });
    const stored = await uploadAttachments([big, unreadable, ok], 'fieldwork', (m) => errors.push(m));
    expect(errors).toEqual(['File too large: huge.bin', 'Failed to read file']);
    expect(stored).toEqual([{ storedName: 'upload-1', filename: 'hi.txt', mime: 'text/plain', size: 5, store: 'fieldwork' }]);
    const posts = server.arrived.filter((r) => r.method === 'POST');
    expect(posts.map((r) => [r.path, JSON.parse(r.body).filename, r.headers['x-zentha-store']])).toEqual([['/api/artifact/upload', 'hi.txt', 'fieldwork']]);
  });
});

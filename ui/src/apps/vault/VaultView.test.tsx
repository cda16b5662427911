// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../../testing/loopbackServer';
import { VaultView } from './VaultView';

configure({ asyncUtilTimeout: 10_000 });

const inst = (version: number) => ({ instance_id: 'c1', object_key: 'contract', model_name: 'Contract', petiole_slot: 'files', classification: 0, version, timestamp: '' });
const doc = (stored: string, filename: string, version: number, extra: Record<string, unknown> = {}) => ({
  stored_name: stored, filename, size: 2048, mime: 'application/pdf', modified_at: `2024-05-0${version}T10:00:00Z`,
  on_disk: true, storage_tier: 'versioned', instance: inst(version), ...extra,
});

let server: LoopbackServer;
let orphansStatus = 200;
beforeEach(async () => {
  orphansStatus = 200;
  server = await startLoopbackServer((req, res) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === '/api/apps/vault/documents') {
      return sendJson(res, 200, { items: [doc('c1/v4/terms.pdf', 'terms.pdf', 4), doc('c1/v1/data.csv', 'data.csv', 1, { mime: 'text/csv' })] });
    }
    if (url.pathname === '/api/apps/vault/orphans') {
      if (orphansStatus !== 200) return sendJson(res, orphansStatus, { detail: 'broken' });
      return sendJson(res, 200, { ok: true, store: 'default', total: 2, items: [
        { stored_name: 'staging/a.txt', filename: 'a.txt', size: 5, storage_tier: 'staging' },
        { stored_name: 'old/b.bin', filename: 'b.bin', size: 5, storage_tier: 'tape' },
      ] });
    }
    const m = /^\/api\/apps\/vault\/documents\/by-instance\/contract\/c1\/v\/(\d+)$/.exec(url.pathname);
    if (m) {
      const v = Number(m[1]);
      return sendJson(res, 200, { items: [1, 2, 4].includes(v) ? [doc(`c1/v${v}/terms.pdf`, 'terms.pdf', v)] : [] });
    }
    sendJson(res, 404, { detail: 'Not Found' });
  });
  setApiBaseUrl(`${server.origin}/api`);
});

afterEach(async () => {
  cleanup();
  await server.close();
});

const folderRows = (c: HTMLElement) => [...c.querySelectorAll('.vault-folder')].map((f) =>
  [f.getAttribute('data-folder-id'), f.querySelector('.vault-folder-count')!.textContent]);

describe('VaultView', () => {
  it('lists folders and documents, and expanding probes v1 to v6 for three versions', async () => {
    const { container } = render(<VaultView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.vault-group')).toHaveLength(2));
    expect(server.arrived.find((r) => r.path.startsWith('/api/apps/vault/documents?'))!.path).toBe('/api/apps/vault/documents?include_missing=false&limit=5000');
    expect(folderRows(container)).toEqual([['all', '2'], ['inst:contract:c1', '2'], ['staging', '1'], ['orphans', '2']]);
    expect(screen.getByText('2 documents')).toBeTruthy();

    fireEvent.click(screen.getByText('Latest only'));
    await waitFor(() => expect(container.querySelectorAll('[data-group-key="inst:contract:c1:terms.pdf"] .vault-row')).toHaveLength(3));
    const probes = server.arrived.filter((r) => r.path.includes('/by-instance/')).map((r) => r.path.split('/v/')[1]);
    expect(probes).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(screen.getByText('4 versions')).toBeTruthy();
  });

  it('sorting by type puts csv before pdf', async () => {
    const { container } = render(<VaultView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.vault-group')).toHaveLength(2));
    fireEvent.change(screen.getByLabelText('Sort by'), { target: { value: 'type' } });
    expect([...container.querySelectorAll('.vault-group .vault-name')].map((e) => e.textContent)).toEqual(['data.csv', 'terms.pdf']);
  });

  it('hide mode with an empty results panel shows All Documents with 0 and no orphan folders', async () => {
    const { container } = render(<VaultView isActive instances={[]} />);
    await waitFor(() => expect(container.querySelectorAll('.vault-group')).toHaveLength(2));
    fireEvent.keyDown(window, { key: 'h' });
    expect(folderRows(container)).toEqual([['all', '0']]);
    expect(container.textContent).toContain('No documents in this folder');
  });

  it('a failed orphan listing leaves only the orphan folders empty', async () => {
    orphansStatus = 500;
    const { container } = render(<VaultView isActive />);
    await waitFor(() => expect(container.querySelectorAll('.vault-group')).toHaveLength(2));
    expect(folderRows(container)).toEqual([['all', '2'], ['inst:contract:c1', '2']]);
    expect(container.querySelector('.vault-error')).toBeNull();
  });

  it('projecting an instance folder pins it and selects it', async () => {
    const selected: unknown[] = [];
    const pinned: unknown[] = [];
    const onPin = (e: Event) => pinned.push((e as CustomEvent).detail);
    window.addEventListener('corvane:pin-instance', onPin);
    render(<VaultView isActive onValueSelect={(...a) => selected.push(a)} />);
    fireEvent.click(await screen.findByLabelText('Project c1 onto Instance Results'));
    expect(pinned).toEqual([{ instanceType: 'Contract', instanceId: 'c1', idLeaf: 'contract' }]);
    expect(selected).toEqual([['contract', 'c1']]);
    expect(screen.getByText('Vault / c1 · Contract')).toBeTruthy();
    window.removeEventListener('corvane:pin-instance', onPin);
  });
});

import { describe, expect, it } from 'vitest';
import { groupVaultDocuments, mergeRows, probeVersions, sortVaultGroups, vaultFolders, type VaultRow } from './vaultModel';

const row = (stored: string, filename: string, extra: Partial<VaultRow> = {}, inst?: Record<string, unknown>): VaultRow => ({
  stored_name: stored, filename, size: 10, mime: 'application/pdf', modified_at: '2024-05-01T10:00:00Z', on_disk: true,
  storage_tier: 'versioned', instance: inst ? { object_key: 'contract', instance_id: 'c1', model_name: 'Contract', ...inst } : null, ...extra,
});

describe('vault rules', () => {
  it('versions 1, 2 and 4 lead to requests for v1 to v6 and three rows', async () => {
    const asked: number[] = [];
    const rows = await probeVersions(async (v) => {
      asked.push(v);
      return { items: [1, 2, 4].includes(v) ? [row(`v${v}/a.pdf`, 'a.pdf', {}, { version: v })] : [] };
    });
    expect(asked).toEqual([1, 2, 3, 4, 5, 6]);
    expect(rows.map((r) => r.stored_name)).toEqual(['v1/a.pdf', 'v2/a.pdf', 'v4/a.pdf']);
  });

  it('a failed version request ends the probe with what it found', async () => {
    const rows = await probeVersions(async (v) => {
      if (v === 2) throw new Error('down');
      return { items: [row(`v${v}`, 'a.pdf')] };
    });
    expect(rows.map((r) => r.stored_name)).toEqual(['v1']);
  });

  it('a document row and an extra version row with one stored name appear once, newest version first', () => {
    const doc = row('v2/a.pdf', 'a.pdf', {}, { version: 2 });
    const extra = [row('v2/a.pdf', 'a.pdf', { size: 99 }, { version: 2 }), row('v1/a.pdf', 'a.pdf', {}, { version: 1, classification: 3 })];
    const [group, ...rest] = groupVaultDocuments(mergeRows([doc], extra));
    expect(rest).toEqual([]);
    expect(group.versions.map((v) => v.stored_name)).toEqual(['v2/a.pdf', 'v1/a.pdf']);
    expect(group).toMatchObject({ key: 'inst:contract:c1:a.pdf', latestVersion: 2, latestSize: 10, classification: 3, instanceModel: 'Contract' });
  });

  it('equal versions order by modification time; rows without an instance stay apart; unknown tiers read as unknown', () => {
    const groups = groupVaultDocuments([
      row('old', 'x.txt', { modified_at: '2024-01-01' }, { version: 1 }),
      row('new', 'x.txt', { modified_at: '2024-02-01' }, { version: 1 }),
      row('loose1', 'x.txt', { storage_tier: 'glacier' }),
      row('loose2', 'x.txt', { modified_at: undefined }),
    ]);
    expect(groups.map((g) => [g.key, g.latestStoredName, g.tier])).toEqual([
      ['inst:contract:c1:x.txt', 'new', 'versioned'], ['orph:loose1', 'loose1', 'unknown'], ['orph:loose2', 'loose2', 'versioned'],
    ]);
    expect(groups[2].latestModifiedAt).toBeNull();
  });

  it.each<['name' | 'size' | 'type' | 'newest', string[]]>([
    ['type', ['b.csv', 'a.pdf', 'c.pdf']],
    ['name', ['a.pdf', 'b.csv', 'c.pdf']],
    ['size', ['c.pdf', 'a.pdf', 'b.csv']],
    ['newest', ['b.csv', 'c.pdf', 'a.pdf']],
  ])('sort by %s', (sort, want) => {
    const groups = groupVaultDocuments([
      row('1', 'c.pdf', { size: 300, modified_at: '2024-02-01' }),
      row('2', 'a.pdf', { size: 200, modified_at: '2024-01-01' }),
      row('3', 'b.csv', { size: 100, modified_at: '2024-03-01' }),
    ]);
    expect(sortVaultGroups(groups, sort).map((g) => g.filename)).toEqual(want);
  });

  it('folders: all, instances newest first, then staging, legacy and orphans only when they hold something', () => {
    const docs = groupVaultDocuments([
      row('a', 'a.pdf', { modified_at: '2024-01-01' }, { instance_id: 'c1' }),
      row('b', 'b.pdf', { modified_at: '2024-03-01' }, { instance_id: 'c2' }),
      row('c', 'c.pdf', { modified_at: '2024-02-01' }, { instance_id: 'c1' }),
    ]);
    const orphans = groupVaultDocuments([row('s', 's.txt', { storage_tier: 'staging' }), row('u', 'u.txt', { storage_tier: 'odd' })]);
    expect(vaultFolders(docs, orphans).map((f) => [f.id, f.label, f.count])).toEqual([
      ['all', 'All Documents', 3], ['inst:contract:c2', 'c2', 1], ['inst:contract:c1', 'c1', 2], ['staging', 'Staging', 1], ['orphans', 'Orphans', 2],
    ]);
    expect(vaultFolders([], []).map((f) => [f.label, f.count])).toEqual([['All Documents', 0]]);
  });
});

describe('vault formatting', async () => {
  const { formatBadge, formatByteSize, kindIcon } = await import('./vaultFormat');
  it.each<[unknown, string]>([[undefined, '—'], [1023, '1023 B'], [1536, '1.5 KB'], [5 * 1024 ** 2, '5.0 MB'], [3 * 1024 ** 3, '3.00 GB']])(
    'formatByteSize(%j)', (size, want) => expect(formatByteSize(size)).toBe(want));
  it.each<[string, string, string]>([
    ['report.PDF', '', 'PDF'], ['notes.', 'text/plain', 'PLAIN'], ['a.verylongext', 'image/svg+xml', 'SVG'], ['x', '', '—'], ['y.md?raw', '', 'MD'],
  ])('formatBadge(%j, %j)', (name, mime, want) => expect(formatBadge(name, mime)).toBe(want));
  it('kind icons', () => {
    expect([kindIcon('a.bin', 'image/png'), kindIcon('a.tgz', ''), kindIcon('a.csv', ''), kindIcon('a.rs', ''), kindIcon('a', '')])
      .toEqual(['image', 'archive', 'text', 'code', 'file']);
  });
});

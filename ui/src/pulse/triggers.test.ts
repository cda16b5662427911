import { describe, expect, it } from 'vitest';
import { relativeTime, shortRelative, sizeText } from './runFormat';
import { matchesQuery, roundsFingerprint, sortTriggers, statusBadge, triggerFromInstance, type InstanceLike } from './triggers';

const BASE = 'http://127.0.0.1:9/api';
const inst = (type: string, id: string, leaves: Record<string, string[]>): InstanceLike => ({
  instanceType: type, instanceId: id, leafValues: Object.fromEntries(Object.entries(leaves).map(([k, v]) => [k, { values: v }])),
});

describe('triggerFromInstance', () => {
  it('a disabled webhook without a status or slug: "disabled", no URL', () => {
    const t = triggerFromInstance(inst('WebhookTrigger', 'w1', { isEnabled: ['DisAbled'] }), BASE)!;
    expect([t.kind, t.enabled, t.status, t.name, t.detail, t.webhookUrl]).toEqual(
      ['webhook', false, 'disabled', 'WebhookTrigger w1', 'POST · auth: none', null]);
  });

  it('a cron trigger with its leaves', () => {
    const t = triggerFromInstance(inst('CronTrigger', 'c1', { hasName: ['Nightly'], hasCronExpression: ['0 0 2 * * *'],
      hasTimezone: ['UTC'], runsExpression: ['1', ' ', '2'], hasLastStatus: ['failed'] }), BASE)!;
    expect([t.kind, t.enabled, t.status, t.name, t.detail, t.expressionCount]).toEqual(
      ['cron', true, 'failed', 'Nightly', '0 0 2 * * * · UTC', 2]);
    expect(triggerFromInstance(inst('CronTrigger', 'c2', {}), BASE)!.detail).toBe('no schedule · local');
    expect(triggerFromInstance(inst('CronTrigger', 'c2', {}), BASE)!.status).toBe('never_run');
  });

  it('a webhook slug is one percent-encoded segment under the Pulse base', () => {
    expect(triggerFromInstance(inst('WebhookTrigger', 'w2', { hasRouteSlug: ['orders/new x'] }), BASE)!.webhookUrl)
      .toBe(`${BASE}/pulse/webhooks/orders%2Fnew%20x`);
  });

  it('other types and empty ids are no triggers', () => {
    expect(triggerFromInstance(inst('Person', 'p1', {}), BASE)).toBeNull();
    expect(triggerFromInstance(inst('CronTrigger', '', {}), BASE)).toBeNull();
  });

  it('cron sorts before webhook, then by name; the search looks at name, id, kind, detail and status', () => {
    const list = sortTriggers([
      triggerFromInstance(inst('WebhookTrigger', 'a', { hasName: ['A hook'] }), BASE)!,
      triggerFromInstance(inst('CronTrigger', 'z', { hasName: ['Zed'] }), BASE)!,
      triggerFromInstance(inst('CronTrigger', 'b', { hasName: ['Bee'] }), BASE)!,
    ]);
    expect(list.map((t) => t.triggerId)).toEqual(['b', 'z', 'a']);
    expect(list.filter((t) => matchesQuery(t, '  AUTH: ')).map((t) => t.triggerId)).toEqual(['a']);
    expect(list.filter((t) => matchesQuery(t, 'never_run')).length).toBe(3);
  });
});

describe('texts', () => {
  // Each row: status, badge colour and label.
  const BADGES: [string | null, string, string][] = [
    ['succeeded', 'var(--pulse-green)', 'succeeded'], ['completed', 'var(--pulse-green)', 'completed'], ['running', 'var(--pulse-blue)', 'running'],
    ['failed', 'var(--pulse-red)', 'failed'], ['disabled', 'var(--pulse-grey)', 'disabled'], ['queued', 'var(--pulse-amber)', 'queued'], [null, 'var(--pulse-amber)', 'never run'],
  ];
  it.each(BADGES)('status %s', (status, colour, label) => expect(statusBadge(status)).toMatchObject({ colour, label }));

  const NOW = Date.UTC(2026, 0, 2);
  // Each row: seconds ago (negative: in the future), the relative and the short texts.
  const TIMES: [number, string, string][] = [[-30, 'just now', 'now'], [4, 'just now', 'now'], [59, '59s ago', '59s'],
    [3599, '59m ago', '59m'], [7200, '2h ago', '2h'], [3 * 86400, new Date(NOW - 3 * 86400_000).toLocaleString(), '3d']];
  it.each(TIMES)('%i s ago', (s, rel, short) => {
    const at = new Date(NOW - s * 1000).toISOString();
    expect([relativeTime(at, NOW), shortRelative(at, NOW)]).toEqual([rel, short]);
  });

  it('odd times and sizes', () => {
    expect([relativeTime(null), relativeTime('soon')]).toEqual(['never', 'soon']);
    expect([sizeText(1023), sizeText(1536), sizeText(5 * 1024 ** 2), sizeText(3 * 1024 ** 3)]).toEqual(['1023 B', '1.5 KB', '5.0 MB', '3.00 GB']);
  });

  it('the rounds fingerprint', () => {
    expect(roundsFingerprint([])).toBe('0');
    expect(roundsFingerprint([{ round: 1 }, { round: 2, timestamp: 't', tool_calls: [{ ended_at: 5 }, { ended_at: 9, is_error: true }] }])).toBe('2|2|t|9|1');
  });
});

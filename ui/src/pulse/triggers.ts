// Triggers as the Pulse app sees them: CronTrigger and WebhookTrigger
// instances of the store, with their runs from the run store.

import type { PulseRun } from './pulseRunStore';
import { isObject } from './runFormat';

export type TriggerKind = 'cron' | 'webhook';

export interface PulseTriggerView {
  triggerType: string;
  kind: TriggerKind;
  triggerId: string;
  enabled: boolean;
  name: string;
  status: string;
  detail: string;
  webhookUrl: string | null;
  expressionCount: number;
  lastRunAtLeaf: string | null;
  runCount: number;
  lastRun: PulseRun | null;
}

export interface InstanceLike {
  instanceType?: unknown;
  instanceId?: unknown;
  leafValues?: unknown;
}

function values(instance: InstanceLike, leaf: string): string[] {
  const leaves = isObject(instance.leafValues) ? instance.leafValues : {};
  const entry = leaves[leaf];
  const list = isObject(entry) && Array.isArray(entry.values) ? entry.values : [];
  return list.map((v) => (v === null || v === undefined ? '' : String(v)));
}

const first = (instance: InstanceLike, leaf: string): string => values(instance, leaf)[0] ?? '';

export function triggerFromInstance(instance: InstanceLike, pulseBase: string): PulseTriggerView | null {
  const type = typeof instance?.instanceType === 'string' ? instance.instanceType : '';
  const id = instance?.instanceId === undefined || instance?.instanceId === null ? '' : String(instance.instanceId);
  if ((type !== 'CronTrigger' && type !== 'WebhookTrigger') || id === '') return null;
  const kind: TriggerKind = type === 'CronTrigger' ? 'cron' : 'webhook';
  const enabled = first(instance, 'isEnabled').toLowerCase() !== 'disabled';
  const slug = kind === 'webhook' ? first(instance, 'hasRouteSlug') : '';
  const detail = kind === 'cron'
    ? `${first(instance, 'hasCronExpression') || 'no schedule'} · ${first(instance, 'hasTimezone') || 'local'}`
    : `${first(instance, 'hasMethod') || 'POST'} · auth: ${first(instance, 'hasAuthMode') || 'none'}`;
  return {
    triggerType: type,
    kind,
    triggerId: id,
    enabled,
    name: first(instance, 'hasName') || `${type} ${id}`,
    status: first(instance, 'hasLastStatus') || (enabled ? 'never_run' : 'disabled'),
    detail,
    webhookUrl: slug ? `${pulseBase}/pulse/webhooks/${encodeURIComponent(slug)}` : null,
    expressionCount: values(instance, 'runsExpression').filter((e) => e.trim() !== '').length,
    lastRunAtLeaf: first(instance, 'hasLastRunAt') || null,
    runCount: 0,
    lastRun: null,
  };
}

/** Cron before webhook, then by name (locale order). */
export function sortTriggers(list: PulseTriggerView[]): PulseTriggerView[] {
  return [...list].sort((a, b) => a.kind.localeCompare(b.kind) || a.name.localeCompare(b.name));
}

export function matchesQuery(t: PulseTriggerView, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [t.name, t.triggerId, t.kind, t.detail, t.status].join(' ').toLowerCase().includes(q);
}

export const liveStatus = (t: PulseTriggerView): string => t.lastRun?.status ?? t.status;

export interface StatusLook {
  colour: string;
  label: string;
  spin: boolean;
}

// The run palette's tokens: each reads as text and as a mark in both themes.
export const GREEN = 'var(--pulse-green)';
export const BLUE = 'var(--pulse-blue)';
export const RED = 'var(--pulse-red)';
export const GREY = 'var(--pulse-grey)';
export const AMBER = 'var(--pulse-amber)';

/** The header's badge: green, blue, red or grey for the known states, amber otherwise. */
export function statusBadge(status: string | null | undefined): StatusLook {
  const s = status ?? '';
  if (s === 'succeeded' || s === 'completed') return { colour: GREEN, label: s, spin: false };
  if (s === 'running') return { colour: BLUE, label: s, spin: true };
  if (s === 'failed') return { colour: RED, label: s, spin: false };
  if (s === 'cancelled' || s === 'disabled') return { colour: GREY, label: s, spin: false };
  return { colour: AMBER, label: s || 'never run', spin: false };
}

/** The colour of a trigger row's status icon. */
export function rowStatusColour(status: string): string {
  if (status === 'running') return BLUE;
  if (status === 'succeeded' || status === 'completed') return GREEN;
  if (status === 'failed') return RED;
  if (status === 'never_run' || status === 'queued') return AMBER;
  return GREY;
}

/** The file-row dot: green done, red failed, blue running, muted otherwise. */
export function fileRunColour(status: string): string {
  if (['succeeded', 'completed', 'done', 'ok'].includes(status)) return GREEN;
  if (['failed', 'error'].includes(status)) return RED;
  if (status === 'running') return BLUE;
  return 'var(--text-muted, #8b8f98)';
}

/** Round-list fingerprint: the analytics data object stays while it is unchanged. */
export function roundsFingerprint(rounds: readonly { round?: unknown; timestamp?: unknown; tool_calls?: { ended_at?: unknown; is_error?: unknown }[] }[]): string {
  if (rounds.length === 0) return '0';
  const last = rounds[rounds.length - 1];
  const calls = Array.isArray(last?.tool_calls) ? last.tool_calls : [];
  const call = calls[calls.length - 1];
  return [rounds.length, String(last?.round ?? ''), String(last?.timestamp ?? ''), String(call?.ended_at ?? ''), call?.is_error ? '1' : '0'].join('|');
}

// What a pending store write would do, record by record, in the words the
// approval card shows: the object type, create or update, and each field.

import { WRITE_TOOL } from '../agents/runState';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

export type FieldKind = 'file' | 'id' | 'html' | 'markdown' | 'text';

export interface WriteField {
  key: string;
  label: string;
  value: string;
  kind: FieldKind;
}

export interface WriteRecordView {
  objectType: string;
  instanceId: string;
  op: 'create' | 'update';
  fields: WriteField[];
  rawObjectKey: string;
}

export interface ApprovalItem {
  args: unknown;
  records: WriteRecordView[];
  fcId: string;
  toolName: string;
}

const spaced = (s: string) => s.replace(/([A-Z])/g, ' $1');

export function objectTypeOf(objectKey: string): string {
  const words = spaced(objectKey.replace(/_instance$/, '')).replace(/_/g, ' ').trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export function fieldLabel(key: string): string {
  return spaced(key.replace(/^has/, '')).trim();
}

function fieldValue(entry: unknown): string {
  if (typeof entry === 'string') return entry;
  if (isObject(entry) && 'value' in entry) return entry.value === null || entry.value === undefined ? '' : String(entry.value);
  return JSON.stringify(entry) ?? '';
}

export function fieldKind(key: string, value: string): FieldKind {
  const k = key.toLowerCase();
  if (k.includes('outputfile') || k.includes('filename') || k.includes('artifact')) return 'file';
  if (k.includes('task') || k.includes('agent') || k.endsWith('id')) return 'id';
  const v = value.trimStart();
  if (v.startsWith('<!DOCTYPE') || v.startsWith('<html') || v.startsWith('<head')) return 'html';
  if (v.startsWith('# ') || v.startsWith('## ') || v.startsWith('- ')) return 'markdown';
  return 'text';
}

function recordView(record: Json): WriteRecordView {
  const key = typeof record.object_key === 'string' ? record.object_key : '';
  const instanceId = typeof record.instance_id === 'string' ? record.instance_id : '';
  const petioles = isObject(record.petioles) ? record.petioles : {};
  return {
    objectType: objectTypeOf(key),
    instanceId,
    op: instanceId ? 'update' : 'create',
    fields: Object.entries(petioles).map(([k, entry]) => {
      const value = fieldValue(entry);
      return { key: k, label: fieldLabel(k), value, kind: fieldKind(k, value) };
    }),
    rawObjectKey: key,
  };
}

export function writeRecords(args: unknown): WriteRecordView[] {
  if (!isObject(args)) return [];
  if (Array.isArray(args.records) && args.records.length) return args.records.filter(isObject).map(recordView);
  return [recordView(args)];
}

/** The gated call first, then the queued zentha_write calls behind it. */
export function approvalItems(toolName: string, toolArgs: unknown, gatedFcId: unknown, pendingAfterApproval: unknown): ApprovalItem[] {
  const items: ApprovalItem[] = [{
    args: toolArgs, records: writeRecords(toolArgs), fcId: gatedFcId === undefined || gatedFcId === null ? '' : String(gatedFcId), toolName,
  }];
  for (const call of Array.isArray(pendingAfterApproval) ? pendingAfterApproval : []) {
    if (!isObject(call) || call.name !== WRITE_TOOL) continue;
    const args = call.args ?? call.arguments ?? {};
    items.push({ args, records: writeRecords(args), fcId: call.id === undefined || call.id === null ? '' : String(call.id), toolName: WRITE_TOOL });
  }
  return items;
}

const TITLE_LABEL = /^(name|title|subject|summary|label)$/i;
const cut = (s: string, n: number) => (s.length > n ? `${s.slice(0, n)}…` : s);

export function itemTitle(records: WriteRecordView[]): string {
  if (!records.length) return 'Write';
  return records.length > 1 ? `${records[0].objectType} +${records.length - 1}` : records[0].objectType;
}

export function itemSubtitle(records: WriteRecordView[]): string {
  const all = records.flatMap((r) => r.fields.filter((f) => f.kind === 'text'));
  const named = all.find((f) => TITLE_LABEL.test(f.label.trim()));
  const first = named ?? records[0]?.fields.find((f) => f.kind === 'text');
  return first ? cut(first.value, 60) : '';
}

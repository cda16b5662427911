// An instance's record for the leaves panel, and the text a search looks in.
import { readInTurn } from '../api/apiHelpers';
import { api } from '../api/endpoints';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { isObject } from '../graph/graphFilters';
import { valueText } from '../cards/displayRules';
import { isScopeEnded } from '../state/sessionScope';

/** "BankAccount" -> "bank_account", "Person-Record" -> "person_record". */
export function tableNameOf(type: string): string {
  return type.replace(/[\s-]/g, '_').replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();
}

/**
 * The latest record of an instance; when the backend has none, the first
 * instance a value query of its id finds, under its leaf type or its table's
 * "_instance" leaf. Null when nothing is found (errors count as not found).
 * A load that the session or store ended fails with the end's error instead.
 */
export async function loadInstanceDetail(type: string, id: string, leafType?: string | null): Promise<ProcessedInstance | null> {
  const names: string[] = [];
  for (const name of [leafType ?? '', `${tableNameOf(type)}_instance`]) {
    if (name && !names.includes(name)) names.push(name);
  }
  const latest = async (): Promise<ProcessedInstance | null> => {
    const answer = await api.getInstanceLatest(type, id);
    return isObject(answer) && answer.ok === true && isObject(answer.record) ? (answer.record as ProcessedInstance) : null;
  };
  const firstFoundUnder = (name: string) => async (): Promise<ProcessedInstance | null> => {
    const answer = await api.queryProcessed(name, id);
    const first = isObject(answer) && Array.isArray(answer.instances) ? answer.instances[0] : undefined;
    return isObject(first) ? (first as ProcessedInstance) : null;
  };
  try {
    return await readInTurn([latest, ...names.map(firstFoundUnder)], { accept: (record) => record !== null });
  } catch (err) {
    if (isScopeEnded(err)) throw err;
    return null;
  }
}

/** A location's readable address, else "<lat>, <lng>"; other values unchanged. */
export function locationDisplay(value: unknown): string {
  const text = valueText(value);
  const t = text.trim();
  if (!t.startsWith('{')) return text;
  try {
    const doc: unknown = JSON.parse(t);
    if (!isObject(doc)) return text;
    for (const k of ['formatted_address', 'formattedAddress', 'address']) {
      if (typeof doc[k] === 'string' && (doc[k] as string).trim()) return (doc[k] as string).trim();
    }
    if (doc.lat !== undefined && doc.lng !== undefined) return `${doc.lat}, ${doc.lng}`;
  } catch {
    // not a location after all
  }
  return text;
}

/** How a value of this leaf type reads in the panel. */
export function displayForm(leafType: string, value: unknown): string {
  return leafType.toLowerCase() === 'location' ? locationDisplay(value) : valueText(value);
}

/** The type, the id, and every leaf key, value and display form of the record, lower-cased. */
export function instanceSearchText(type: string, id: string, record: ProcessedInstance | null | undefined): string {
  const parts: string[] = [type, id];
  const leaves = record && isObject(record.leafValues) ? record.leafValues : {};
  for (const [key, leaf] of Object.entries(leaves)) {
    parts.push(key);
    const values = isObject(leaf) && Array.isArray(leaf.values) ? leaf.values : [];
    const branch = isObject(leaf) && typeof leaf.ofBranch === 'string' ? leaf.ofBranch : key;
    for (const v of values) {
      const text = valueText(v);
      parts.push(text);
      const shown = displayForm(branch, v);
      if (shown !== text) parts.push(shown);
    }
  }
  return parts.join(' ').toLowerCase();
}

// The id of a created instance, dug out of the several answer shapes the
// backend has used for a create.

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);

function text(v: unknown): string | undefined {
  if (Array.isArray(v)) return text(v[0]);
  if (typeof v === 'string') return v.trim() ? v : undefined;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return undefined;
}

/** The value of the petiole whose ofBranch is "ID" in any case. */
function idPetiole(petiole: unknown): string | undefined {
  if (!isObject(petiole)) return undefined;
  for (const entry of Object.values(petiole)) {
    if (isObject(entry) && typeof entry.ofBranch === 'string' && entry.ofBranch.toLowerCase() === 'id') {
      const v = text(entry.value ?? entry.values);
      if (v !== undefined) return v;
    }
  }
  return undefined;
}

function idEntry(map: unknown): string | undefined {
  if (!isObject(map) || !('ID' in map)) return undefined;
  const entry = map.ID;
  return isObject(entry) ? text(entry.value ?? entry.values) : text(entry);
}

export function extractCreatedId(answer: unknown): string | undefined {
  if (!isObject(answer)) return undefined;
  const record = isObject(answer.record) ? answer.record : answer;
  const steps: (() => string | undefined)[] = [
    () => (isObject(answer.__corvane_zenthated) ? text(answer.__corvane_zenthated.id) : undefined),
    () => (isObject(answer.zenthated) ? text(answer.zenthated.id) : undefined),
    () => text(record.id),
    () => text(record.ID),
    () => {
      const keys = Object.keys(record);
      const only = keys.length === 1 ? record[keys[0]] : undefined;
      if (!isObject(only)) return undefined;
      return text(only.id) ?? text(only.ID) ?? idPetiole(only.petiole);
    },
    () => idPetiole(record.petiole),
    () => {
      const first = Object.values(answer).find(isObject);
      return first ? idEntry(first.petiole) ?? idEntry(first.petioles) : undefined;
    },
  ];
  for (const step of steps) {
    const id = step();
    if (id !== undefined) return id;
  }
  return undefined;
}

// The code a visual cell runs: a store.scan call written from the builder's
// fields. Each field becomes an escaped Python string literal, so any text
// (a quote, a backslash, a line break, text taken from the store) yields code
// that means exactly that text and nothing more.

export type ScanOutput = 'Pandas DataFrame' | 'List of Dicts' | 'InstanceFrame';
export const SCAN_OUTPUTS: readonly ScanOutput[] = ['Pandas DataFrame', 'List of Dicts', 'InstanceFrame'];

export interface ScanFields {
  objectKey: string;
  instanceId: string;
  ofBranch: string;
  value: string;
  output: ScanOutput;
}

const SIMPLE_ESCAPES: Record<string, string> = {
  '\\': '\\\\', '"': '\\"', "'": "\\'", '\n': '\\n', '\r': '\\r', '\t': '\\t',
};

const hex = (n: number, width: number) => n.toString(16).padStart(width, '0');

/** `text` as a double-quoted Python string literal. */
export function pyString(text: string): string {
  let out = '"';
  for (let i = 0; i < text.length; i += 1) {
    const ch = text[i];
    const unit = text.charCodeAt(i);
    if (SIMPLE_ESCAPES[ch]) {
      out += SIMPLE_ESCAPES[ch];
    } else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length
      && text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
      out += ch + text[i + 1];
      i += 1;
    } else if (unit >= 0xd800 && unit <= 0xdfff) {
      out += `\\u${hex(unit, 4)}`; // a lone surrogate has no UTF-8 form: keep it as an escape
    } else if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f)) {
      out += `\\x${hex(unit, 2)}`;
    } else if (unit === 0x2028 || unit === 0x2029 || unit === 0xfeff) {
      out += `\\u${hex(unit, 4)}`;
    } else {
      out += ch;
    }
  }
  return `${out}"`;
}

export function scanCode(fields: ScanFields): string {
  const args: string[] = [];
  const add = (name: string, value: string) => {
    if (value !== '') args.push(`${name}=${pyString(value)}`);
  };
  add('object_key', fields.objectKey);
  add('instance_id', fields.instanceId);
  add('of_branch', fields.ofBranch);
  add('value_str', fields.value);
  const lines = [`frame = store.scan(${args.join(', ')})`];
  if (fields.output === 'Pandas DataFrame') lines.push('df = frame.to_pandas()', 'df');
  else if (fields.output === 'List of Dicts') lines.push('frame.to_dicts()');
  else lines.push('frame');
  return lines.join('\n');
}

import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { pyString, scanCode, type ScanFields } from './scanQuery';

const fields = (over: Partial<ScanFields>): ScanFields =>
  ({ objectKey: '', instanceId: '', ofBranch: '', value: '', output: 'Pandas DataFrame', ...over });

// Reads generated code the way the kernel will: Python compiles it, and the
// keyword arguments of the scan call are taken back as the texts they mean.
const READ_BACK = `
import ast, json, sys
out = []
for code in json.load(sys.stdin):
    tree = ast.parse(code)
    compile(tree, "<cell>", "exec")
    call = tree.body[0].value
    assert isinstance(call, ast.Call) and not call.args
    out.append({kw.arg: ast.literal_eval(kw.value) for kw in call.keywords})
    assert len(tree.body) in (2, 3)
print(json.dumps(out))
`;

function readBack(codes: string[]): Record<string, string>[] {
  const run = spawnSync('python3', ['-c', READ_BACK], { input: JSON.stringify(codes), encoding: 'utf8', timeout: 30_000 });
  if (run.status !== 0) throw new Error(`python3 failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as Record<string, string>[];
}

describe('scan builder code', () => {
  it.each<[string, Partial<ScanFields>, string]>([
    ['type, branch and a list of dicts', { objectKey: 'Person', ofBranch: 'hasName', output: 'List of Dicts' },
      'frame = store.scan(object_key="Person", of_branch="hasName")\nframe.to_dicts()'],
    ['no fields and the frame itself', { output: 'InstanceFrame' }, 'frame = store.scan()\nframe'],
    ['every field, in order, and a data frame', { value: 'Ada', instanceId: 'p1', ofBranch: 'name', objectKey: 'Person' },
      'frame = store.scan(object_key="Person", instance_id="p1", of_branch="name", value_str="Ada")\ndf = frame.to_pandas()\ndf'],
  ])('%s', (_name, over, want) => {
    expect(scanCode(fields(over))).toBe(want);
  });

  const hostile: [string, string][] = [
    ['double quote, backslash and line break', 'a"b\\c\nd'],
    ['closing the call and running code', '")\nimport os; os.system("touch /tmp/x")  #'],
    ['single quotes and triple quotes', "it's '''\"\"\"'"],
    ['trailing backslash', 'ends with \\'],
    ['carriage return, tab, form feed, NUL and DEL', 'a\rb\tc\fd\0e\x7f'],
    ['C1 control and line separators', '\x85\u2028\u2029\ufeff'],
    ['non-ASCII and an astral character', 'Zoë — 東京 😀'],
    ['a lone surrogate', 'x\ud800y'],
    ['escape-looking text', '\\n \\x41 \\u0041 {0} %s'],
    ['only white space', '   '],
  ];

  it('writes every hostile text as a literal that Python compiles and that means that text', () => {
    const codes = hostile.map(([, text]) => scanCode(fields({ objectKey: text, instanceId: text, ofBranch: text, value: text })));
    const back = readBack(codes);
    hostile.forEach(([name, text], i) => {
      expect(back[i], name).toEqual({ object_key: text, instance_id: text, of_branch: text, value_str: text });
    });
  });

  it('keeps the generated call on one line whatever the text holds', () => {
    for (const [, text] of hostile) {
      expect(pyString(text)).not.toMatch(/[\n\r\u2028\u2029]/);
    }
  });
});

// The form of a visual cell: a few fields that write a store.scan query.
import { useEffect, useMemo, useState, type KeyboardEvent } from 'react';
import { SCAN_OUTPUTS, scanCode, type ScanOutput } from './scanQuery';

export interface ScanQueryBuilderProps {
  instances: unknown[];
  onCodeGenerated: (code: string) => void;
  onRun: (code: string) => void;
  onRunAndAdvance?: (code: string) => void;
}

function instanceTypes(instances: unknown[]): string[] {
  const types = new Set<string>();
  for (const i of instances) {
    const t = (i as { instanceType?: unknown } | null)?.instanceType;
    if (typeof t === 'string' && t) types.add(t);
  }
  return [...types].sort();
}

export function ScanQueryBuilder({ instances, onCodeGenerated, onRun, onRunAndAdvance }: ScanQueryBuilderProps) {
  const [objectKey, setObjectKey] = useState('');
  const [instanceId, setInstanceId] = useState('');
  const [ofBranch, setOfBranch] = useState('');
  const [value, setValue] = useState('');
  const [output, setOutput] = useState<ScanOutput>('Pandas DataFrame');
  const [showCode, setShowCode] = useState(false);
  const types = useMemo(() => instanceTypes(instances), [instances]);
  const code = scanCode({ objectKey, instanceId, ofBranch, value, output });

  useEffect(() => {
    onCodeGenerated(code);
    // only a change of the code counts, not a new handler
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [code]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Enter' && e.shiftKey && !mod) {
      e.preventDefault();
      (onRunAndAdvance ?? onRun)(code);
    } else if (e.key === 'Enter' && mod && !e.shiftKey) {
      e.preventDefault();
      onRun(code);
    }
  };

  return (
    <div className="lab-builder" onKeyDown={onKeyDown}>
      <label className="lab-builder-field">
        <span>TYPE</span>
        <select value={objectKey} onChange={(e) => setObjectKey(e.target.value)} aria-label="Type">
          <option value="">All types</option>
          {types.map((t) => <option key={t} value={t}>{t}</option>)}
        </select>
      </label>
      <label className="lab-builder-field">
        <span>INSTANCE ID</span>
        <input aria-label="Instance ID" value={instanceId} placeholder="e.g. Pe-00-a3bX9k" onChange={(e) => setInstanceId(e.target.value)} />
      </label>
      <label className="lab-builder-field">
        <span>LEAF BRANCH</span>
        <input aria-label="Leaf Branch" value={ofBranch} placeholder="e.g. hasName" onChange={(e) => setOfBranch(e.target.value)} />
      </label>
      <label className="lab-builder-field">
        <span>VALUE</span>
        <input aria-label="Value" value={value} placeholder="Filter by value" onChange={(e) => setValue(e.target.value)} />
      </label>
      <label className="lab-builder-field">
        <span>OUTPUT</span>
        <select aria-label="Output" value={output} onChange={(e) => setOutput(e.target.value as ScanOutput)}>
          {SCAN_OUTPUTS.map((o) => <option key={o} value={o}>{o}</option>)}
        </select>
      </label>
      <button type="button" className="lab-builder-toggle" onClick={() => setShowCode((s) => !s)}>
        {showCode ? 'Hide code' : 'Show code'}
      </button>
      {showCode && <pre className="lab-builder-code">{code}</pre>}
    </div>
  );
}

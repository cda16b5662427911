// A small results screen for the browser tests of the leaves panel and the
// instance cards: the panel on the left, the cards of the chosen root on the
// right, and a document overlay that shows what /api/artifact answers.
import { useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { api } from '../src/api/endpoints';
import { artifactUrl } from '../src/api/requestLayer';
import { InstanceCard } from '../src/cards';
import type { ProcessedInstance } from '../src/forms/dedupeLatest';
import { useInstanceQuery } from '../src/forms/useInstanceQuery';
import { LeavesPanel } from '../src/leaves';

function DocumentOverlay({ storedName, onClose }: { storedName: string; onClose: () => void }) {
  const [text, setText] = useState('Loading...');
  useEffect(() => {
    let live = true;
    fetch(artifactUrl(storedName, 'default'))
      .then(async (res) => {
        const body = await res.text();
        if (live) setText(res.ok ? body : `HTTP ${res.status}`);
      })
      .catch((err: unknown) => live && setText(String(err)));
    return () => {
      live = false;
    };
  }, [storedName]);
  return (
    <div className="document-overlay" role="dialog" aria-label={storedName}
      style={{ position: 'fixed', inset: 40, background: '#fff', border: '1px solid #999', padding: 12, zIndex: 10 }}>
      <button type="button" onClick={onClose}>Close</button>
      <pre className="document-text">{text}</pre>
    </div>
  );
}

function ResultsScreen() {
  const [leavesValues, setLeavesValues] = useState<Record<string, unknown> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [term, setTerm] = useState('');
  const [expanded, setExpanded] = useState<Set<number>>(() => new Set());
  const [doc, setDoc] = useState<string | null>(null);
  const query = useInstanceQuery({ fetchProcessed: api.queryProcessed, peekProcessed: api.peekQueryProcessed });

  useEffect(() => {
    api.getLeavesValues()
      .then((v) => setLeavesValues(v as Record<string, unknown>))
      .catch((err: unknown) => setError(String(err)));
  }, []);

  const onTypeClick = useCallback(async (type: string) => {
    const answer = (await api.queryByInstanceType(type)) as { instances?: ProcessedInstance[] };
    query.setInstancesFromExternal(answer.instances ?? []);
    setExpanded(new Set());
    return true;
  }, [query]);

  return (
    <div style={{ display: 'flex', height: '100vh', fontFamily: 'sans-serif', fontSize: 13 }}>
      <div style={{ width: 320, display: 'flex', flexDirection: 'column', borderRight: '1px solid #ccc' }}>
        <input aria-label="Search" placeholder="Search" value={term} onChange={(e) => setTerm(e.target.value)} />
        <div style={{ flex: 1, minHeight: 0 }}>
          <LeavesPanel
            leavesValues={leavesValues}
            loading={leavesValues === null && error === null}
            error={error}
            searchTerm={term}
            onValueClick={(leafType, value) => {
              setExpanded(new Set());
              void query.queryInstances(leafType, value);
            }}
            onInstanceTypeClick={onTypeClick}
          />
        </div>
      </div>
      <div className="results" style={{ flex: 1, overflowY: 'auto', padding: 8 }}>
        {query.queryLoading ? <div>Loading instances...</div> : null}
        {query.instanceResults.map((inst, i) => (
          <InstanceCard
            key={`${inst.instanceType}-${inst.instanceId}`}
            instance={inst}
            idx={i}
            isExpanded={expanded.has(i)}
            onToggle={(idx) => setExpanded((prev) => {
              const next = new Set(prev);
              if (next.has(idx)) next.delete(idx);
              else next.add(idx);
              return next;
            })}
            onLeafClick={(b, v) => void query.queryInstances(b, v)}
            onOpenDocument={setDoc}
          />
        ))}
      </div>
      {doc ? <DocumentOverlay storedName={doc} onClose={() => setDoc(null)} /> : null}
    </div>
  );
}

/** Mounts the results screen into #root. */
export function mountResultsScreen(): void {
  createRoot(document.getElementById('root')!).render(<ResultsScreen />);
}

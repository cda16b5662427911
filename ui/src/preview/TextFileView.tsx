import { useEffect, useState } from 'react';
import { MarkdownMessage } from '../agents/markdown';
import { CodeView } from './CodeView';
import { CsvTableView } from './CsvTableView';
import { fileNameFromUrl, tableDelimiter } from './fileKinds';
import { isScopeEnded, runInScope, scopedFetch, type Scope } from '../state/sessionScope';

export interface TextFileViewProps {
  url: string;
  isMarkdown: boolean;
  ext: string;
  /** What the file is read for (the shell's document, a store's): its end ends the read, and its answer is dropped. */
  scope?: Scope;
}

type Load = { url: string; state: 'loading' } | { url: string; state: 'ok'; text: string } | { url: string; state: 'error'; message: string };

export function Spinner() {
  return <span className="fp-spinner" aria-hidden="true" />;
}

export function TextFileView({ url, isMarkdown, ext, scope }: TextFileViewProps) {
  const [load, setLoad] = useState<Load>({ url, state: 'loading' });
  useEffect(() => {
    let current = true;
    setLoad({ url, state: 'loading' });
    const read = async () => {
      const res = await scopedFetch(url);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return res.text();
    };
    (scope ? runInScope(scope, read) : read()).then(
      (text) => { if (current) setLoad({ url, state: 'ok', text }); },
      (err: unknown) => {
        // a read its scope ended (a switch, a sign-out) failed at nothing: whoever ended it closes the view
        if (current && !isScopeEnded(err)) setLoad({ url, state: 'error', message: err instanceof Error ? err.message : '' });
      },
    );
    // an answer for an address no longer shown is dropped
    return () => { current = false; };
  }, [url, scope]);

  if (load.url !== url || load.state === 'loading') {
    return <div className="fp-status"><Spinner /> Loading…</div>;
  }
  if (load.state === 'error') {
    return <div className="fp-status fp-error">{load.message ? `Failed to load: ${load.message}` : 'Failed to load'}</div>;
  }
  const filename = fileNameFromUrl(url);
  if (isMarkdown) {
    return <article className="fp-markdown"><MarkdownMessage content={load.text} /></article>;
  }
  const delimiter = tableDelimiter(ext);
  if (delimiter) return <CsvTableView text={load.text} delimiter={delimiter} filename={filename} />;
  return <CodeView text={load.text} filename={filename} />;
}

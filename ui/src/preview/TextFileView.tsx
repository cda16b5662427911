import { useEffect, useState } from 'react';
import { MarkdownMessage } from '../agents/markdown';
import { CodeView } from './CodeView';
import { CsvTableView } from './CsvTableView';
import { fileNameFromUrl, tableDelimiter } from './fileKinds';
import { scopedFetch } from '../state/sessionScope';

export interface TextFileViewProps {
  url: string;
  isMarkdown: boolean;
  ext: string;
}

type Load = { url: string; state: 'loading' } | { url: string; state: 'ok'; text: string } | { url: string; state: 'error'; message: string };

export function Spinner() {
  return <span className="fp-spinner" aria-hidden="true" />;
}

export function TextFileView({ url, isMarkdown, ext }: TextFileViewProps) {
  const [load, setLoad] = useState<Load>({ url, state: 'loading' });
  useEffect(() => {
    let current = true;
    setLoad({ url, state: 'loading' });
    (async () => {
      const res = await scopedFetch(url);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return res.text();
    })().then(
      (text) => { if (current) setLoad({ url, state: 'ok', text }); },
      (err: unknown) => { if (current) setLoad({ url, state: 'error', message: err instanceof Error ? err.message : '' }); },
    );
    // an answer for an address no longer shown is dropped
    return () => { current = false; };
  }, [url]);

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

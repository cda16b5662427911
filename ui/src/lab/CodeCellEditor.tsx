// The plain code editor of a code cell: a monospace text area that runs on
// Shift+Enter or Ctrl/Cmd+Enter and indents with four spaces on Tab.
import { useRef, type KeyboardEvent } from 'react';

export const DEFAULT_PLACEHOLDER = '# Write Python code here...\nstore.scan()';
const INDENT = '    ';

export interface CodeCellEditorProps {
  source: string;
  onChange: (source: string) => void;
  onRun: () => void;
  onRunAndAdvance?: () => void;
  readOnly?: boolean;
  placeholder?: string;
}

export function CodeCellEditor({ source, onChange, onRun, onRunAndAdvance, readOnly = false, placeholder = DEFAULT_PLACEHOLDER }: CodeCellEditorProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'Enter' && e.shiftKey && !mod) {
      e.preventDefault();
      (onRunAndAdvance ?? onRun)();
    } else if (e.key === 'Enter' && mod && !e.shiftKey) {
      e.preventDefault();
      onRun();
    } else if (e.key === 'Tab' && !e.shiftKey && !readOnly) {
      e.preventDefault();
      const el = e.currentTarget;
      const { selectionStart: start, selectionEnd: end } = el;
      const next = el.value.slice(0, start) + INDENT + el.value.slice(end);
      onChange(next);
      const caret = start + INDENT.length;
      // the caret goes after the spaces once React has written the new value
      requestAnimationFrame(() => {
        if (ref.current) ref.current.selectionStart = ref.current.selectionEnd = caret;
      });
      el.value = next;
      el.selectionStart = el.selectionEnd = caret;
    }
  };
  const rows = Math.max(3, source.split('\n').length);
  return (
    <textarea
      ref={ref}
      className="lab-code-editor"
      value={source}
      rows={rows}
      readOnly={readOnly}
      placeholder={placeholder}
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      autoComplete="off"
      wrap="off"
      style={{ opacity: readOnly ? 0.7 : 1 }}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
    />
  );
}

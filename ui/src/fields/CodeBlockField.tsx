// Code and structured text in a code editor. Only the user's own edits are
// reported; a new value from outside replaces the whole document silently.
import { autocompletion, closeBrackets, closeBracketsKeymap } from '@codemirror/autocomplete';
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from '@codemirror/commands';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { bracketMatching, foldKeymap, HighlightStyle, indentOnInput, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import { drawSelection, EditorView, keymap, placeholder as cmPlaceholder } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useCopied } from './ContactFields';
import { codeLanguageForField, type CodeLanguage } from './contactValues';
import { COLORS, placeholderOf, text, type FieldEditorProps } from './FieldFrame';

export const CODE_LINE_PX = 21;
const PADDING_PX = 10;
const COLLAPSED_LINES = 3;
const EXPANDED_LINES = 21;

/** The colours code is drawn in, by kind of token. A read-only field (disabled, or filled in by the system)
 *  recedes by colour: its text takes the secondary text colour and each hue a receded one, which still read
 *  on the code's fill (faded by opacity instead, the code would not). */
const PALETTES = {
  editable: {
    keyword: 'var(--syntax-keyword)', string: 'var(--syntax-string)', number: 'var(--syntax-number)',
    property: 'var(--syntax-property)', type: 'var(--syntax-type)', comment: 'var(--syntax-comment)',
    link: 'var(--syntax-link)', text: 'var(--text)',
  },
  readOnly: {
    keyword: 'var(--syntax-receded-keyword)', string: 'var(--syntax-receded-string)', number: 'var(--syntax-receded-number)',
    property: 'var(--syntax-receded-property)', type: 'var(--syntax-receded-type)', comment: 'var(--syntax-receded-comment)',
    link: 'var(--syntax-receded-link)', text: 'var(--text-secondary)',
  },
};
type Palette = typeof PALETTES.editable;

const syntaxStyle = (p: Palette) => HighlightStyle.define([
  { tag: t.keyword, color: p.keyword, fontWeight: '500' },
  { tag: [t.string, t.special(t.string)], color: p.string },
  { tag: [t.number, t.bool, t.null], color: p.number },
  { tag: [t.propertyName, t.function(t.variableName), t.function(t.propertyName)], color: p.property },
  { tag: [t.typeName, t.className], color: p.type },
  { tag: [t.comment, t.meta], color: p.comment, fontStyle: 'italic' },
  { tag: [t.link, t.url], color: p.link },
  { tag: t.link, textDecoration: 'underline' },
  { tag: [t.operator, t.variableName], color: p.text },
  { tag: t.heading, color: p.text, fontWeight: '600' },
  { tag: t.invalid, color: 'var(--danger-text)' },
]);
const HIGHLIGHT = { editable: syntaxStyle(PALETTES.editable), readOnly: syntaxStyle(PALETTES.readOnly) };
const highlighting = (readOnly: boolean) => syntaxHighlighting(readOnly ? HIGHLIGHT.readOnly : HIGHLIGHT.editable);

function grammar(language: CodeLanguage): Extension {
  if (language === 'json') return json();
  if (language === 'python') return python();
  if (language === 'markdown') return markdown();
  return [];
}

/** Editor height bounds in pixels for a line budget. */
export function codeHeight(lines: number): number {
  return lines * CODE_LINE_PX + 2 * PADDING_PX;
}

const USER_EDITS = ['input', 'delete', 'undo', 'redo'];

export function CodeBlockField({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const doc = text(value);
  const language = codeLanguageForField(field, doc);
  const readOnly = !!disabled || !!field.auto_gen;
  const host = useRef<HTMLDivElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const view = useRef<EditorView | null>(null);
  const compartments = useRef({ lang: new Compartment(), ro: new Compartment(), ph: new Compartment(), hl: new Compartment() });
  const report = useRef(onChange);
  report.current = onChange;
  const [collapsed, setCollapsed] = useState(doc.trim() !== '');
  const [copied, copy] = useCopied();
  const lineCount = doc === '' ? 0 : doc.split('\n').length;
  const ph = placeholderOf(field, '');

  useEffect(() => {
    const c = compartments.current;
    const v = new EditorView({
      parent: host.current as HTMLDivElement,
      state: EditorState.create({
        doc,
        extensions: [
          history(),
          drawSelection(),
          indentOnInput(),
          bracketMatching(),
          closeBrackets(),
          autocompletion({ activateOnTyping: false }),
          indentUnit.of('  '),
          EditorView.lineWrapping,
          // the language, read-only state, highlighting and placeholder are set by the effect below,
          // which runs in the same flush as this one: before anything is painted or typed
          c.hl.of([]),
          keymap.of([
            ...closeBracketsKeymap,
            ...defaultKeymap,
            ...historyKeymap,
            ...foldKeymap,
            { key: 'Tab', run: indentMore, shift: indentLess },
          ]),
          c.lang.of([]),
          c.ro.of([]),
          c.ph.of([]),
          EditorView.theme({
            '&': { fontSize: '14px' },
            '.cm-content': { fontFamily: 'var(--font-mono, monospace)', lineHeight: '1.5', padding: `${PADDING_PX}px 0` },
            '&.cm-focused': { outline: 'none' },
            '.cm-placeholder': { color: 'var(--code-placeholder)' },
          }),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            if (u.transactions.some((tr) => USER_EDITS.some((e) => tr.isUserEvent(e)))) {
              report.current(u.state.doc.toString());
            }
          }),
          EditorView.domEventHandlers({
            focus: () => {
              setCollapsed(false);
              return false;
            },
            keydown: (e) => {
              if (e.key === 'Escape') setCollapsed(true);
              e.stopPropagation();
              return false;
            },
          }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
    // The editor is built once; later changes go through compartments and the sync below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const c = compartments.current;
    v.dispatch({
      effects: [
        c.lang.reconfigure(grammar(language)),
        c.ro.reconfigure([EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)]),
        c.hl.reconfigure(highlighting(readOnly)),
        c.ph.reconfigure(ph ? cmPlaceholder(ph) : []),
      ],
    });
  }, [language, readOnly, ph]);

  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const current = v.state.doc.toString();
    if (current !== doc) v.dispatch({ changes: { from: 0, to: current.length, insert: doc } });
  }, [doc]);

  useEffect(() => {
    if (collapsed) return undefined;
    const onDown = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setCollapsed(true);
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [collapsed]);

  const isCollapsed = collapsed && doc !== '';
  const maxHeight = codeHeight(isCollapsed ? COLLAPSED_LINES : EXPANDED_LINES);

  return (
    <div
      ref={root}
      className="code-block-field"
      data-language={language}
      data-invalid={error ? 'true' : undefined}
      style={{ border: `1px solid ${error ? COLORS.danger : 'var(--input-border, #ccc)'}`, borderRadius: 6, background: 'var(--code-bg, transparent)' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '2px 8px', fontSize: 11, borderBottom: '1px solid var(--border, #ddd)' }}>
        <span className="code-language" style={{ flex: 1, fontFamily: 'var(--font-mono, monospace)', color: COLORS.muted }}>{language.toUpperCase()}</span>
        {doc !== '' && (isCollapsed ? (
          <button type="button" title={`Expand (${lineCount} lines)`} onClick={() => setCollapsed(false)}>{`expand · ${lineCount} lines`}</button>
        ) : (
          <button type="button" title="Collapse" onClick={() => setCollapsed(true)}>collapse</button>
        ))}
        <button type="button" title="Copy to clipboard" disabled={doc === ''} onClick={() => copy(doc)}>
          {copied ? <><Check size={12} aria-hidden /> copied</> : <><Copy size={12} aria-hidden /> copy</>}
        </button>
      </div>
      <div style={{ position: 'relative' }}>
        <div
          ref={host}
          className="code-block-editor"
          style={{
            minHeight: codeHeight(1),
            maxHeight,
            overflow: 'auto',
            color: readOnly ? PALETTES.readOnly.text : undefined,
            cursor: readOnly ? 'not-allowed' : undefined,
          }}
        />
        {isCollapsed && (
          <div
            className="code-block-fade"
            aria-hidden
            onClick={() => setCollapsed(false)}
            style={{ position: 'absolute', left: 0, right: 0, bottom: 0, height: 24, cursor: 'pointer', background: 'linear-gradient(transparent, var(--code-bg, var(--bg, #fff)))' }}
          />
        )}
      </div>
    </div>
  );
}

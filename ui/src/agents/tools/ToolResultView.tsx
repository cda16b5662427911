import './tools.css';
import { Component, useState, type ReactNode } from 'react';
import { JsonTreeView } from './JsonTreeView';
// the built-in renderers register themselves on import
import './renderers';
import { LinkifiedText } from './LinkifiedText';
import { renderersFor, type ToolResultProps, type ToolResultRenderer } from './registry';
import { resultText } from './text';

/** Any result: JSON (object or array text that parses) as a tree, anything else as linkified text. */
export function GenericToolResult({ result, isError }: { result: unknown; isError?: boolean }) {
  const text = resultText(result).trim();
  let json = false;
  if ((text.startsWith('{') && text.endsWith('}')) || (text.startsWith('[') && text.endsWith(']'))) {
    try {
      JSON.parse(text);
      json = true;
    } catch {
      json = false;
    }
  }
  return (
    <div className={`tool-generic${isError ? ' tool-generic-error' : ''}`}>
      {json ? <JsonTreeView data={text} /> : <LinkifiedText text={text} style={{ maxHeight: 280, overflow: 'auto' }} />}
    </div>
  );
}

interface AttemptProps {
  children: ReactNode;
  onEmpty(): void;
}

/** Hands over to the next renderer when this one throws or draws nothing. */
class Attempt extends Component<AttemptProps, { failed: boolean }> {
  state = { failed: false };
  private slot: HTMLDivElement | null = null;

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.warn('[tools] a result renderer failed:', error);
    this.props.onEmpty();
  }

  componentDidMount() {
    this.checkEmpty();
  }

  componentDidUpdate() {
    this.checkEmpty();
  }

  private checkEmpty() {
    if (!this.state.failed && this.slot && this.slot.childNodes.length === 0) this.props.onEmpty();
  }

  render() {
    if (this.state.failed) return null;
    return <div className="tool-result" ref={(el) => { this.slot = el; }}>{this.props.children}</div>;
  }
}

function RendererChain({ candidates, props }: { candidates: ToolResultRenderer[]; props: ToolResultProps }) {
  const [index, setIndex] = useState(0);
  if (index >= candidates.length) return <GenericToolResult result={props.result} />;
  const Renderer = candidates[index].Component;
  return (
    <Attempt key={index} onEmpty={() => setIndex((i) => (i === index ? i + 1 : i))}>
      <Renderer {...props} />
    </Attempt>
  );
}

/** A tool call's result: errors plainly with a red edge, else the first renderer that draws it, else the generic view. */
export function ToolResultView(props: ToolResultProps) {
  const { toolName, result, isError } = props;
  const text = resultText(result);
  if (isError) return <GenericToolResult result={text} isError />;
  if (!text.trim()) return null;
  return <RendererChain key={`${toolName}\u0000${text}`} candidates={renderersFor(toolName)} props={props} />;
}

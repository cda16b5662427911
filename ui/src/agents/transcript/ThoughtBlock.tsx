import { MarkdownMessage } from '../markdown';
import { cleanThought, parseNavDirective, thoughtBody } from './navDirective';
import { DirectiveChip } from './NavChip';

export interface ThoughtBlockProps {
  thought: string;
  isLive?: boolean;
  engineRound?: number;
  hideNavChip?: boolean;
}

export function ThoughtBlock({ thought, isLive = false, engineRound, hideNavChip = false }: ThoughtBlockProps) {
  // A later engine round continues the same turn: its text is not a fresh directive.
  const continuation = typeof engineRound === 'number' && engineRound > 1;
  const directive = continuation ? null : parseNavDirective(thought);
  const body = thoughtBody(directive ? directive.body : cleanThought(thought ?? ''), isLive);
  return (
    <div className="tx-thought">
      {!hideNavChip && continuation && <DirectiveChip direction="stop" quiet />}
      {!hideNavChip && directive && <DirectiveChip direction={directive.direction} />}
      {body && <MarkdownMessage content={body} isLive={isLive} />}
    </div>
  );
}

// Navigation directives an agent may put in its prose: "[stop]" ends its part,
// "[address] to: <name>" hands over. The transcript shows them as chips and
// renders the prose without them.

export interface NavDirective {
  direction: 'stop' | 'address';
  note: string;
  body: string;
}

// A note is what follows the tag on its own line: prose that starts on the
// next line stays prose.
const LEADING = /^\[(stop|address)\][ \t]*([^\n]*)(?:\n|$)/i;
const ANYWHERE = /\[(stop|address)\](?:[ \t]+([^\n]*?))?[ \t]*(?:\n|$)/i;

/** Drops line-leading control tags and step-completion markers, and extra blank lines. */
export function cleanThought(text: string): string {
  return text
    .replace(/^[ \t]*\[(?:stop|address|think|go)\][ \t]*/gim, '')
    .replace(/\[step\s*#?\s*\d+[^\]\n]*?(?:done|complete|finished|✓)\s*\][^\n]*/gi, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function noteOf(direction: string, raw: string | undefined): string {
  const note = (raw ?? '').trim();
  if (direction !== 'address') return note;
  const colon = note.indexOf(':');
  return colon >= 0 ? note.slice(colon + 1).trimStart() : note;
}

export function parseNavDirective(text: string | null | undefined): NavDirective | null {
  if (!text) return null;
  const lead = LEADING.exec(text);
  if (lead) {
    const direction = lead[1].toLowerCase() as NavDirective['direction'];
    return { direction, note: noteOf(direction, lead[2]), body: cleanThought(text.slice(lead[0].length).trimStart()) };
  }
  const any = ANYWHERE.exec(text);
  if (!any) return null;
  const direction = any[1].toLowerCase() as NavDirective['direction'];
  const rest = text.slice(0, any.index) + text.slice(any.index + any[0].length);
  return { direction, note: noteOf(direction, any[2]), body: cleanThought(rest) };
}

/** Prose ready for the markdown renderer: tool-call markup removed, an open fence closed while live. */
export function thoughtBody(text: string, isLive: boolean): string {
  let body = text
    .replace(/<((?:[\w-]+:)?function_call)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<\/(?:[\w-]+:)?function_call\s*>/gi, '')
    .replace(/<tool\s+[^>]*>[\s\S]*?<\/tool\s*>/gi, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  if (isLive) {
    const fences = body.split('\n').filter((line) => line.startsWith('```')).length;
    if (fences % 2 === 1) body += '\n```';
  }
  return body;
}

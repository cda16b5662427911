// How a stored document looks in a card: its file name, extension, type
// label and accent colour.

interface DocumentType {
  label?: string;
  accent: string;
  group: 'document' | 'image' | 'data' | 'sheet' | 'archive' | 'audio' | 'video' | 'file';
}

const TYPES: Record<string, DocumentType> = {};
function add(exts: string[], accent: string, group: DocumentType['group'], label?: string) {
  for (const e of exts) TYPES[e] = { accent, group, label };
}
add(['md', 'markdown'], 'var(--document-blue)', 'document', 'MD');
add(['txt', 'rtf'], 'var(--document-slate)', 'document');
add(['pdf'], 'var(--document-red)', 'document');
add(['doc', 'docx'], 'var(--document-blue)', 'document');
add(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'], 'var(--document-violet)', 'image');
add(['json', 'yaml', 'yml', 'toml', 'xml'], 'var(--document-sand)', 'data');
add(['html'], 'var(--document-orange)', 'data');
add(['js', 'jsx'], 'var(--document-yellow)', 'data');
add(['ts', 'tsx'], 'var(--document-blue)', 'data');
add(['py'], 'var(--document-green)', 'data');
add(['rs'], 'var(--document-orange)', 'data');
add(['csv', 'xls', 'xlsx'], 'var(--document-emerald)', 'sheet');
add(['zip', 'rar', '7z', 'tar', 'gz'], 'var(--document-amber)', 'archive');
add(['mp3', 'wav'], 'var(--document-pink)', 'audio');
add(['mp4', 'mov', 'webm'], 'var(--document-rose)', 'video');

export const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg']);

/** The text after the last "/". */
export function fileNameOf(storedName: string): string {
  const at = storedName.lastIndexOf('/');
  return at >= 0 ? storedName.slice(at + 1) : storedName;
}

/** Lower-cased text after the last "." when that dot is neither first nor last; else "". */
export function extensionOf(name: string): string {
  const at = name.lastIndexOf('.');
  if (at <= 0 || at === name.length - 1) return '';
  return name.slice(at + 1).toLowerCase();
}

export interface DocumentLook {
  fileName: string;
  extension: string;
  label: string;
  accent: string;
  group: DocumentType['group'];
}

export function documentLook(storedName: string): DocumentLook {
  const fileName = fileNameOf(storedName);
  const extension = extensionOf(fileName);
  const type = TYPES[extension];
  return {
    fileName,
    extension,
    label: type?.label ?? (extension ? extension.toUpperCase() : 'FILE'),
    accent: type?.accent ?? 'var(--document-slate)',
    group: type?.group ?? 'file',
  };
}

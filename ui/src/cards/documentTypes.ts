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
add(['md', 'markdown'], '#93c5fd', 'document', 'MD');
add(['txt', 'rtf'], '#cbd5e1', 'document');
add(['pdf'], '#fca5a5', 'document');
add(['doc', 'docx'], '#93c5fd', 'document');
add(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'], '#c4b5fd', 'image');
add(['json', 'yaml', 'yml', 'toml', 'xml'], '#fde68a', 'data');
add(['html'], '#fdba74', 'data');
add(['js', 'jsx'], '#fef08a', 'data');
add(['ts', 'tsx'], '#93c5fd', 'data');
add(['py'], '#86efac', 'data');
add(['rs'], '#fdba74', 'data');
add(['csv', 'xls', 'xlsx'], '#6ee7b7', 'sheet');
add(['zip', 'rar', '7z', 'tar', 'gz'], '#fcd34d', 'archive');
add(['mp3', 'wav'], '#f9a8d4', 'audio');
add(['mp4', 'mov', 'webm'], '#fda4af', 'video');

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
    accent: type?.accent ?? '#cbd5e1',
    group: type?.group ?? 'file',
  };
}

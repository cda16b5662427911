export interface WorldModelPresentation {
  title: string;
  description: string;
  scene: 'lady_justice' | 'personal_bust' | 'brief_case';
}

export const WORLD_MODEL_PRESENTATIONS: Readonly<Record<string, WorldModelPresentation>> = Object.freeze({
  lady_justice: {
    title: 'Lady Justice',
    description: 'A balanced world model focusing on fairness, legal structures, and objective truth. Ideal for legal and compliance workflows.',
    scene: 'lady_justice',
  },
  legal: {
    title: 'Legal',
    description: 'A balanced world model focusing on legal structures, ideal for legal and compliance workflows.',
    scene: 'lady_justice',
  },
  base: {
    title: 'Base Model',
    description: 'The foundational ontology schema providing core definitions and structures for general purpose use.',
    scene: 'personal_bust',
  },
  business: {
    title: 'Business',
    description: 'Optimized for customer relationship management, lead tracking, and sales pipelines.',
    scene: 'brief_case',
  },
  default: {
    title: 'Choose your World Model',
    description: 'This controls which ontology schema Corvane uses to generate forms, instance types, and the ontology graph.',
    scene: 'lady_justice',
  },
});

function stripSuffixes(name: string): string {
  return name.replace(/\.json$/i, '').replace(/_ontology$/i, '').replace(/-ontology$/i, '');
}

export function prettyOntologyName(file: string): string {
  const trimmed = file.trim();
  if (!trimmed) return '';
  const last = trimmed.split(/[\\/]/).pop() ?? '';
  const base = stripSuffixes(last);
  const words = base
    .split(/[_-]+/)
    .flatMap((piece) => piece.replace(/([a-z0-9])([A-Z])/g, '$1 $2').replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2').split(' '))
    .filter((w) => w !== '')
    .map((w) => (w === w.toUpperCase() ? w : w[0].toUpperCase() + w.slice(1)));
  const label = words.join(' ');
  return label || trimmed;
}

/**
 * The presentation table's key for a file, or null when no row fits. Table
 * keys are compared in the same letters-and-digits form as the file, or the
 * "lady_justice" row could never be found.
 */
export function presentationKey(file: string): string | null {
  const key = stripSuffixes(file.toLowerCase()).replace(/[^a-z0-9]/g, '');
  const keys = Object.keys(WORLD_MODEL_PRESENTATIONS);
  const bare = (k: string) => k.replace(/[^a-z0-9]/g, '');
  const exact = keys.find((k) => bare(k) === key);
  if (exact) return exact;
  return keys.find((k) => k !== 'default' && key.includes(bare(k))) ?? null;
}

export function presentationFor(file: string | null | undefined): WorldModelPresentation {
  const key = file ? presentationKey(file) : null;
  return WORLD_MODEL_PRESENTATIONS[key ?? 'default'];
}

export interface WorldModelOption {
  file: string;
  label: string;
  selectable: boolean;
  tag?: string;
  description?: string;
}

/** Options of a world-model answer; entries without a text file are dropped. */
export function parseWorldModelOptions(answer: unknown): { options: WorldModelOption[]; selected: string | null } {
  const a = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>;
  const raw = Array.isArray(a.options) ? a.options : [];
  const options: WorldModelOption[] = [];
  for (const o of raw) {
    if (!o || typeof o !== 'object') continue;
    const r = o as Record<string, unknown>;
    if (typeof r.file !== 'string') continue;
    options.push({
      file: r.file,
      label: prettyOntologyName(r.file),
      selectable: r.selectable !== false,
      tag: typeof r.tag === 'string' ? r.tag : undefined,
      description: typeof r.description === 'string' ? r.description : undefined,
    });
  }
  const selected = typeof a.selected === 'string' && a.selected.trim() !== '' ? a.selected : null;
  return { options, selected };
}

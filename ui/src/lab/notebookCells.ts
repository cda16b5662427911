// The cells of a Lab notebook and what the kernel answers for one run.

export type CellType = 'code' | 'visual';
export type CellStatus = 'idle' | 'running' | 'done' | 'error';

export interface CellOutput {
  stdout: string;
  stderr: string;
  result: unknown;
  error?: string | null;
  latencyMs: number;
}

export interface NotebookCell {
  id: string;
  type: CellType;
  source: string;
  output: CellOutput | null;
  status: CellStatus;
}

let cellCounter = 0;

/** "cell-<epoch ms>-<n>", n counting every cell made on this page. */
export function newCellId(): string {
  cellCounter += 1;
  return `cell-${Date.now()}-${cellCounter}`;
}

export function newCell(type: CellType = 'code', source = ''): NotebookCell {
  return { id: newCellId(), type, source, output: null, status: 'idle' };
}

export const isBlank = (code: string | null | undefined) => !code || code.trim() === '';

export const EXECUTED_EVENT = 'notebook:cell-executed';

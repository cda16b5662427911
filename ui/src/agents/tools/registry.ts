import type { ComponentType } from 'react';

export interface ToolResultProps {
  toolName: string;
  args: unknown;
  result: unknown;
  isError?: boolean;
  /** Who approved the call, when the caller knows. */
  approvedBy?: string | null;
}

export interface ToolResultRenderer {
  match(toolName: string): boolean;
  Component: ComponentType<ToolResultProps>;
}

const renderers: ToolResultRenderer[] = [];

/** Appends a result renderer; registration order is lookup order. */
export function registerToolResultRenderer(renderer: ToolResultRenderer): void {
  renderers.push(renderer);
}

/** The renderers whose match holds for the tool, in lookup order (a match that throws counts as none). */
export function renderersFor(toolName: string): ToolResultRenderer[] {
  return renderers.filter((r) => {
    try {
      return r.match(toolName);
    } catch {
      return false;
    }
  });
}

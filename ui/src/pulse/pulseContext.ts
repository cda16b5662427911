import { createContext, useContext } from 'react';

/** A run file to preview. */
export interface PulseFileRef {
  url: string;
  name: string;
  kind: 'artifacts' | 'deliverables';
  runName: string;
  origin: string;
  agentId: string | null;
}

export type AnalyticsScope = { scope: 'trigger' } | { scope: 'run'; runName: string };

export interface PulseActions {
  openRunFile: (file: PulseFileRef) => void;
  openPulseAnalytics: (scope: AnalyticsScope, trigger?: { triggerType: string; triggerId: string }) => void;
}

const NOTHING: PulseActions = { openRunFile: () => undefined, openPulseAnalytics: () => undefined };

export const PulseContext = createContext<PulseActions>(NOTHING);

export const usePulseActions = (): PulseActions => useContext(PulseContext);

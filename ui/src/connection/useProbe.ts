import { useCallback, useState } from 'react';
import { probeRemoteEndpoint } from '../bridge';
import { commandErrorText, probeOutcome, type ProbeState } from './connection';

export function useProbe() {
  const [probe, setProbe] = useState<ProbeState>({ status: 'idle' });
  const test = useCallback(async (url: string) => {
    const trimmed = url.trim();
    if (!trimmed) return;
    setProbe({ status: 'probing' });
    try {
      setProbe(probeOutcome(await probeRemoteEndpoint(trimmed)));
    } catch (e) {
      setProbe({ status: 'error', error: commandErrorText(e) });
    }
  }, []);
  const reset = useCallback(() => setProbe({ status: 'idle' }), []);
  return { probe, test, reset };
}

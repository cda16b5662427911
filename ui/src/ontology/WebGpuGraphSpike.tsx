// The WebGPU graph experiment as a view: the store's layout drawn by the
// GPU renderer, with a small performance panel. Switched on per machine.
import { useEffect, useRef, useState } from 'react';
import { ofOtherStore } from '../api/storeEvents';
import { layoutBinary, onStoreInvalidated } from '../graph/graphClient';
import { WebGpuGraphRenderer, type SpikePerf } from './webGpuRenderer';
import { isScopeEnded } from '../state/sessionScope';

export const SPIKE_FAILED = 'Failed to initialize WebGPU graph spike';
const RELOAD_DEBOUNCE_MS = 300;

export interface WebGpuGraphSpikeProps {
  onNodeClick?: (item: { id: string; kind: 'instance'; instanceType: string; instanceId: string; label: string }) => void;
  isActive: boolean;
}

const ms = (v: number) => `${v.toFixed(2)}ms`;

export function WebGpuGraphSpike({ onNodeClick, isActive }: WebGpuGraphSpikeProps) {
  const graphRef = useRef<HTMLCanvasElement>(null);
  const labelsRef = useRef<HTMLCanvasElement>(null);
  const rendererRef = useRef<WebGpuGraphRenderer | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [perf, setPerf] = useState<SpikePerf | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    if (!isActive || !graphRef.current || !labelsRef.current) return;
    let gone = false;
    const renderer = new WebGpuGraphRenderer(graphRef.current, labelsRef.current, (p) => {
      if (!gone) setPerf((prev) => ({ ...p, decodeUploadMs: p.decodeUploadMs || prev?.decodeUploadMs || 0 }));
    });
    rendererRef.current = renderer;
    setNotice('Initializing WebGPU spike...');
    setError(null);
    (async () => {
      try {
        await renderer.init();
        if (gone) return;
        // The graph data client's binary layout, not the endpoint table's operation for it, which
        // refuses browser mode: WebGPU is found in browsers, and the layout is the same either way.
        const layout = await layoutBinary();
        if (gone) return;
        renderer.uploadGraph(layout);
        renderer.start();
        setNotice(null);
      } catch (err) {
        if (gone || isScopeEnded(err)) return;
        setNotice(null);
        setError(err instanceof Error && err.message ? err.message : SPIKE_FAILED);
      }
    })();
    const onResize = () => renderer.resize();
    window.addEventListener('resize', onResize);
    return () => {
      gone = true;
      window.removeEventListener('resize', onResize);
      renderer.destroy();
      if (rendererRef.current === renderer) rendererRef.current = null;
    };
  }, [isActive, reload]);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => setReload((r) => r + 1), RELOAD_DEBOUNCE_MS);
    };
    const onInstance = (e: Event) => {
      if (!ofOtherStore(e)) later();
    };
    window.addEventListener('instance-created', onInstance);
    window.addEventListener('instance-edited', onInstance);
    const off = onStoreInvalidated(() => later());
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener('instance-created', onInstance);
      window.removeEventListener('instance-edited', onInstance);
      off();
    };
  }, []);

  const onClick = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const node = rendererRef.current?.pickNode(e.clientX - rect.left, e.clientY - rect.top);
    if (node && onNodeClick) onNodeClick({ id: node.id, kind: 'instance', instanceType: node.instanceType, instanceId: node.instanceId, label: node.id });
  };

  const layer = { position: 'absolute', inset: 0, width: '100%', height: '100%' } as const;
  return (
    <div className="webgpu-spike" data-tutorial="graph:canvas" style={{ position: 'absolute', inset: 0, background: '#0b0b0b', overflow: 'hidden' }}>
      <canvas ref={graphRef} data-layer="webgpu" style={layer} onClick={onClick} />
      <canvas ref={labelsRef} data-layer="labels" style={{ ...layer, pointerEvents: 'none' }} />
      {(notice || error) && (
        <div className="webgpu-spike-notice" role={error ? 'alert' : 'status'} style={{ position: 'absolute', top: 8, left: 8, color: error ? '#ff8a8a' : '#cccccc', fontSize: 12 }}>
          {error ?? notice}
        </div>
      )}
      {perf && !error && (
        <div className="webgpu-spike-perf" style={{ position: 'absolute', top: 8, right: 40, color: '#cccccc', background: 'rgba(0, 0, 0, 0.75)', padding: '2px 6px', borderRadius: 4, fontSize: 11, fontFamily: 'monospace', textAlign: 'right' }}>
          <div>decode/upload: {ms(perf.decodeUploadMs)}</div>
          <div>compute: {ms(perf.computeMs)}</div>
          <div>render: {ms(perf.renderMs)}</div>
          <div>frame: {ms(perf.frameMs)}</div>
          <div>visible: {perf.visibleNodes}</div>
        </div>
      )}
    </div>
  );
}

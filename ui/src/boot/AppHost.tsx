import { APP_REGISTRY, type AppProps } from './appRegistry';
import { StoreWorkProvider } from '../api/storeWorkContext';

export interface AppHostProps {
  mounted: ReadonlySet<string>;
  activeId: string;
  storeGeneration: number;
  /** What the active app receives; inactive apps keep what they last saw. */
  activeProps: Omit<AppProps, 'isActive'>;
  lastSeen: Map<string, Omit<AppProps, 'isActive'>>;
}

const EMPTY: Omit<AppProps, 'isActive'> = {
  instances: [],
  expandedInstances: new Set(),
  leavesValues: new Map(),
};

function dataOnly(p: Omit<AppProps, 'isActive'>): Omit<AppProps, 'isActive'> {
  return { instances: p.instances, expandedInstances: p.expandedInstances, leavesValues: p.leavesValues };
}

/** Every mounted app in its own full-size layer; only the active one shows. */
export function AppHost({ mounted, activeId, storeGeneration, activeProps, lastSeen }: AppHostProps) {
  return (
    <div className="app-host" style={{ position: 'relative', width: '100%', height: '100%' }}>
      {APP_REGISTRY.filter((a) => mounted.has(a.id)).map((a) => {
        const active = a.id === activeId;
        if (active) lastSeen.set(a.id, dataOnly(activeProps));
        const props = active ? activeProps : lastSeen.get(a.id) ?? EMPTY;
        const { Component } = a;
        return (
          <div
            key={`${a.id}:${storeGeneration}`}
            className="app-layer"
            data-app-id={a.id}
            data-app-active={active ? 'true' : undefined}
            style={{ position: 'absolute', inset: 0, display: active ? 'block' : 'none' }}
          >
            <StoreWorkProvider>
              <Component {...props} isActive={active} />
            </StoreWorkProvider>
          </div>
        );
      })}
    </div>
  );
}

import type { ComponentType } from 'react';
import { ConnectionSettings } from '../connection/ConnectionSettings';
import { FeedView } from '../apps/feed/FeedView';
import { CalendarApp } from '../apps/calendar/CalendarApp';
import { TimelineApp } from '../apps/timeline/TimelineApp';
import { VaultView } from '../apps/vault/VaultView';
import { MonetaryApp } from '../apps/monetary/MonetaryApp';
import { MapsApp } from '../apps/maps/MapsApp';
import { ChatsApp } from '../chats/ChatsApp';
import { OntologyApp } from '../ontology/ValueGraphView';
import { AccessApp } from '../access';
import { LabApp } from '../lab/LabNotebook';
import { PulseApp } from '../pulse/PulseApp';

export interface AppProps {
  instances: unknown[];
  expandedInstances: Set<string>;
  onExpandedInstancesChange?: (next: Set<string>) => void;
  leavesValues: Map<string, unknown>;
  onNodeClick?: (item: unknown) => void;
  onValueHover?: (leafType: string, value: string) => void;
  onValueSelect?: (leafType: string, value: string) => void;
  onCreateForDate?: (date: Date) => void;
  onCreateInstance?: (instanceType: string) => void;
  /** Opens a file of the store the app shows; a file of another store's run names its store. */
  onOpenDocument?: (storedName: string, store?: string) => void;
  isActive: boolean;
}

export interface AppDescriptor {
  id: string;
  name: string;
  icon: ComponentType | null;
  Component: ComponentType<AppProps>;
  supportsFullscreen: boolean;
  hideFromLauncher?: boolean;
  comingSoon?: boolean;
}

/** An app whose screens have not landed yet: mounted like the others, draws nothing. */
function PlaceholderApp(_props: AppProps) {
  return null;
}

function glyph(letter: string): ComponentType {
  const Icon = () => (
    <span aria-hidden="true" className="app-glyph">
      {letter}
    </span>
  );
  Icon.displayName = `Glyph(${letter})`;
  return Icon;
}

function SettingsApp({ isActive }: AppProps) {
  return <ConnectionSettings isActive={isActive} />;
}

const app = (id: string, name: string, icon: ComponentType | null, Component: ComponentType<AppProps> = PlaceholderApp,
  extra: Partial<AppDescriptor> = {}): AppDescriptor => ({ id, name, icon, Component, supportsFullscreen: true, ...extra });

export const APP_REGISTRY: readonly AppDescriptor[] = Object.freeze([
  app('pulse', 'Pulse', glyph('P'), PulseApp),
  app('vault', 'Files', glyph('F'), VaultView),
  app('d3graph', 'Ontology', glyph('O'), OntologyApp),
  app('workflows', 'Agents', glyph('A'), ChatsApp),
  app('timeline', 'Timeline', glyph('T'), TimelineApp),
  app('monetary', 'Monetary', glyph('$'), MonetaryApp),
  app('calendar', 'Calendar', glyph('C'), CalendarApp),
  app('maps', 'Maps', glyph('M'), MapsApp),
  app('notebook', 'Lab', glyph('L'), LabApp),
  app('feed', 'Feed', null, FeedView),
  app('clearance_admin', 'Access', glyph('K'), AccessApp),
  app('settings', 'Settings', glyph('S'), SettingsApp, { hideFromLauncher: true }),
]);

/** Launcher-only tiles after the registry: shown, not clickable, render nothing. */
export const COMING_SOON_TILES: readonly AppDescriptor[] = Object.freeze([
  app('soon-pulse', 'Pulse', glyph('P'), PlaceholderApp, { comingSoon: true }),
  app('soon-messaging', 'Messaging', glyph('M'), PlaceholderApp, { comingSoon: true }),
  app('soon-esign', 'eSign', glyph('E'), PlaceholderApp, { comingSoon: true }),
  app('soon-console', 'Console', glyph('C'), PlaceholderApp, { comingSoon: true }),
]);

export const DEFAULT_ACTIVE_APP = 'workflows';

export function findApp(id: string): AppDescriptor | undefined {
  return APP_REGISTRY.find((a) => a.id === id);
}

/** Tiles of the launcher and items of the command menu, in order. */
export function launcherTiles(): AppDescriptor[] {
  return [...APP_REGISTRY.filter((a) => !a.hideFromLauncher), ...COMING_SOON_TILES];
}

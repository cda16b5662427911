// The Pulse app: the store's cron and webhook triggers, the runs of the
// selected one (with manual tests, replays, files and analytics), kept
// current by the run store's listings and live event stream.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Activity } from 'lucide-react';
import { api } from '../api/endpoints';
import { getApiBaseUrl, PROD_BACKEND_BASE } from '../api/requestLayer';
import type { AppProps } from '../boot/appRegistry';
import { focusGraphOn, useRootKey } from '../apps/shared/workspace';
import { FilePreview } from '../preview';
import { CollapsibleSidebar } from '../sessions';
import { useChoiceLine } from '../state/choice';
import { isScopeEnded } from '../state/sessionScope';
import { RAIL_CLEAR, TraversalControls } from '../traversal';
import type { RoundRecord } from './analyticsModel';
import { PulseContext, type AnalyticsScope, type PulseActions, type PulseFileRef } from './pulseContext';
import { pulseEventStream } from './pulseEvents';
import {
  getPulseRunSnapshot, loadTriggerRuns, subscribePulseRuns, testTrigger, triggerKey, type PulseRun,
} from './pulseRunStore';
import { fileKind, RunFilesPanel, TriggerHeader, TriggerList } from './PulseSide';
import { RunAnalyticsView } from './RunAnalyticsView';
import { RunHistoryAnalytics } from './RunHistoryAnalytics';
import { RunList } from './RunList';
import { isObject } from './runFormat';
import { roundsFingerprint, sortTriggers, triggerFromInstance, type InstanceLike, type PulseTriggerView, type TriggerKind } from './triggers';
import './pulse.css';

export const LIVE_POLL_MS = 10_000;
export const ANALYTICS_POLL_MS = 1500;

export function pulseBase(): string {
  try {
    return (getApiBaseUrl() || PROD_BACKEND_BASE).replace(/\/+$/, '');
  } catch {
    return PROD_BACKEND_BASE.replace(/\/+$/, '');
  }
}

interface AnalyticsTarget {
  scope: AnalyticsScope;
  triggerType: string;
  triggerId: string;
}

interface AnalyticsData {
  rounds: RoundRecord[];
  durationMs: number | null;
  startedAt: string | null;
  runCount: number;
}

type Preview = PulseFileRef & { triggerType: string; triggerId: string };

const errText = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback);
const numOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOrNull = (v: unknown) => (typeof v === 'string' && v ? v : null);

declare global {
  interface Window {
    __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean;
  }
}

export function PulseApp({ isActive, onCreateInstance, onValueSelect }: AppProps) {
  const store = useSyncExternalStore(subscribePulseRuns, getPulseRunSnapshot, getPulseRunSnapshot);
  const [collapsed, setCollapsed] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [instances, setInstances] = useState<InstanceLike[]>([]);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [filter, setFilter] = useState<'all' | TriggerKind>('all');
  const [rootKey, setRootKey] = useRootKey();
  const [target, setTarget] = useState<AnalyticsTarget | null>(null);
  const [data, setData] = useState<AnalyticsData | null>(null);
  const [analyticsError, setAnalyticsError] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [siblings, setSiblings] = useState<{ name: string; url: string; kind: PulseFileRef['kind'] }[]>([]);
  const base = pulseBase();

  // The stream lives as long as the page from the first time Pulse is mounted
  // (by then the API base is resolved); events only refine listed triggers.
  useEffect(() => pulseEventStream.start(), []);

  // --- triggers -----------------------------------------------------------
  const loadInstances = useCallback(async () => {
    setRefreshing(true);
    try {
      const answer = await api.getInstancesAllWithTimestamps();
      const list = isObject(answer) && Array.isArray(answer.instances) ? (answer.instances as InstanceLike[]) : [];
      setInstances(list);
    } catch (err) {
      if (!isScopeEnded(err)) setBanner(errText(err, 'Failed to load Pulse triggers'));
    } finally {
      setRefreshing(false);
    }
  }, []);

  useEffect(() => {
    if (isActive) void loadInstances();
  }, [isActive, loadInstances]);

  const triggers = useMemo(() => {
    const views = instances.map((i) => triggerFromInstance(i, base)).filter((t): t is PulseTriggerView => t !== null);
    return sortTriggers(views).map((t) => {
      const runs = store.runsByTrigger[triggerKey(t.triggerType, t.triggerId)] ?? [];
      return { ...t, runCount: runs.length, lastRun: runs.length ? runs[runs.length - 1] : null };
    });
  }, [instances, base, store.runsByTrigger]);

  const selected = triggers.find((t) => triggerKey(t.triggerType, t.triggerId) === selectedKey) ?? null;

  useEffect(() => {
    if (!selectedKey && triggers.length > 0) setSelectedKey(triggerKey(triggers[0].triggerType, triggers[0].triggerId));
  }, [selectedKey, triggers]);

  // Every trigger never listed is listed while the app is shown: once per showing,
  // so a listing that fails is not asked again at every change of the store.
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (!isActive) {
      asked.current.clear();
      return;
    }
    for (const t of triggers) {
      const key = triggerKey(t.triggerType, t.triggerId);
      if (key in store.runsByTrigger || asked.current.has(key)) continue;
      asked.current.add(key);
      void loadTriggerRuns(t.triggerType, t.triggerId);
    }
  }, [isActive, triggers, store.runsByTrigger]);

  // Live poll: re-list triggers whose latest run is running, every 10 s, only while shown.
  const liveKeys = triggers.filter((t) => t.lastRun?.status === 'running').map((t) => triggerKey(t.triggerType, t.triggerId)).join('\n');
  useEffect(() => {
    if (!isActive || !liveKeys) return;
    const keys = liveKeys.split('\n');
    const timer = setInterval(() => {
      for (const key of keys) {
        const cut = key.indexOf(':');
        void loadTriggerRuns(key.slice(0, cut), key.slice(cut + 1));
      }
    }, LIVE_POLL_MS);
    return () => clearInterval(timer);
  }, [isActive, liveKeys]);

  // --- selection ----------------------------------------------------------
  const selectTrigger = useCallback((t: PulseTriggerView) => {
    setSelectedKey(triggerKey(t.triggerType, t.triggerId));
    setTarget(null);
    setData(null);
    setAnalyticsError(null);
    void focusGraphOn(t.triggerType, t.triggerId);
    setRootKey(`${t.triggerType}:${t.triggerId}`);
    void loadTriggerRuns(t.triggerType, t.triggerId);
  }, [setRootKey]);

  useEffect(() => {
    setPreview((p) => (p && triggerKey(p.triggerType, p.triggerId) !== selectedKey ? null : p));
    setTarget((t) => (t && triggerKey(t.triggerType, t.triggerId) !== selectedKey ? null : t));
  }, [selectedKey]);
  useEffect(() => {
    if (selectedKey && triggers.length > 0 && !selected) setPreview(null);
  }, [selectedKey, selected, triggers.length]);

  // --- manual runs --------------------------------------------------------
  const report = (answer: Awaited<ReturnType<typeof testTrigger>>) => {
    if (!answer.ok && 'error' in answer && answer.error) setBanner(answer.error);
  };
  const runTest = useCallback((t: PulseTriggerView) => {
    setBanner(null);
    void testTrigger(t.triggerType, t.triggerId, { input: { mode: 'manual_test', triggerName: t.name }, branch: 'main' }).then(report);
  }, []);

  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const replay = useCallback((run: PulseRun) => {
    const t = selectedRef.current;
    if (!t) return;
    setBanner(null);
    const input = isObject(run.input)
      ? { ...run.input, mode: 'replay', replay_of: run.run_name }
      : { mode: 'replay', replay_of: run.run_name };
    void testTrigger(t.triggerType, t.triggerId, { input, branch: 'main' }).then(report);
  }, []);

  const refresh = useCallback(() => {
    void loadInstances();
    const t = selectedRef.current;
    if (t) void loadTriggerRuns(t.triggerType, t.triggerId);
  }, [loadInstances]);

  // --- files and analytics ------------------------------------------------
  const actions = useMemo<PulseActions>(() => ({
    openRunFile: (file) => {
      const t = selectedRef.current;
      if (!t) return;
      setTarget(null);
      setPreview({ ...file, triggerType: t.triggerType, triggerId: t.triggerId });
    },
    openPulseAnalytics: (scope, given) => {
      const t = given ?? (selectedRef.current ? { triggerType: selectedRef.current.triggerType, triggerId: selectedRef.current.triggerId } : null);
      if (!t) return;
      setPreview(null);
      setTarget({ scope, triggerType: t.triggerType, triggerId: t.triggerId });
      setSelectedKey(triggerKey(t.triggerType, t.triggerId));
    },
  }), []);

  // The run previewed and the analytics target are choices: each load answers only while its choice is the newest.
  const siblingLoads = useChoiceLine({ store: true });
  const analyticsLoads = useChoiceLine({ store: true });

  const previewRun = preview ? `${preview.triggerType}\n${preview.triggerId}\n${preview.runName}` : '';
  useEffect(() => {
    setSiblings([]);
    if (!previewRun) {
      siblingLoads.end();
      return;
    }
    const [type, id, run] = previewRun.split('\n');
    siblingLoads.begin().run(() => api.pulseGetRunAllFiles(type, id, run)).then((a) => {
      const files = isObject(a) && Array.isArray(a.files) ? (a.files as { name: string; url: string; origin?: string }[]) : [];
      setSiblings(files.map((f) => ({ name: f.name, url: api.pulseRunFlatFileUrl(f.url), kind: fileKind(f.origin) })));
    }, () => undefined);
  }, [previewRun, siblingLoads]);

  const targetRuns = target ? store.runsByTrigger[triggerKey(target.triggerType, target.triggerId)] ?? [] : [];
  const targetRun = target?.scope.scope === 'run' ? targetRuns.find((r) => r.run_name === (target.scope as { runName: string }).runName) ?? null : null;
  const analyticsLive = target
    ? target.scope.scope === 'run' ? targetRun?.status === 'running' : targetRuns.some((r) => r.status === 'running')
    : false;
  const targetId = target ? `${target.triggerType}\n${target.triggerId}\n${target.scope.scope === 'run' ? target.scope.runName : ''}` : '';
  const dataRef = useRef(data);
  dataRef.current = data;
  // what was loaded for another target is not this one's, even until this one's answer comes
  useEffect(() => {
    setData(null);
    setAnalyticsError(null);
  }, [targetId]);
  useEffect(() => {
    if (!targetId) {
      analyticsLoads.end();
      return;
    }
    const [type, id, runName] = targetId.split('\n');
    const target = analyticsLoads.begin();
    const load = async () => {
      try {
        let next: AnalyticsData;
        if (runName) {
          const a = (await target.run(() => api.pulseGetRunRounds(type, id, runName))) as { rounds?: RoundRecord[] };
          next = { rounds: Array.isArray(a?.rounds) ? a.rounds : [], durationMs: numOrNull(targetRun?.duration_ms),
            startedAt: textOrNull(targetRun?.started_at), runCount: 1 };
        } else {
          const a = (await target.run(() => api.pulseGetTriggerRoundsAggregate(type, id))) as Record<string, unknown>;
          next = { rounds: Array.isArray(a?.rounds) ? (a.rounds as RoundRecord[]) : [], durationMs: numOrNull(a?.duration_ms),
            startedAt: textOrNull(a?.started_at), runCount: numOrNull(a?.run_count) ?? 0 };
        }
        const prev = dataRef.current;
        const same = prev && prev.durationMs === next.durationMs && prev.startedAt === next.startedAt
          && prev.runCount === next.runCount && roundsFingerprint(prev.rounds) === roundsFingerprint(next.rounds);
        if (!same) setData(next);
        setAnalyticsError(null);
      } catch (err) {
        if (!isScopeEnded(err)) setAnalyticsError(errText(err, 'Failed to load analytics'));
      }
    };
    void load();
    const timer = analyticsLive ? setInterval(() => void load(), ANALYTICS_POLL_MS) : null;
    return () => {
      if (timer) clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [targetId, analyticsLive, targetRun?.duration_ms, targetRun?.started_at]);

  const closeAnalytics = useCallback(() => {
    setTarget(null);
    setData(null);
    setAnalyticsError(null);
  }, []);

  // --- keys ----------------------------------------------------------------
  const collapsedRef = useRef(collapsed);
  collapsedRef.current = collapsed;
  useEffect(() => {
    if (!isActive) return;
    const claim = (e: KeyboardEvent): boolean => {
      if (!(e.metaKey || e.ctrlKey)) return false;
      if (e.key === 'ArrowRight' && !collapsedRef.current) {
        setCollapsed(true);
        return true;
      }
      if (e.key === 'ArrowLeft' && collapsedRef.current) {
        setCollapsed(false);
        return true;
      }
      return false;
    };
    window.__corvaneHotkeyClaim = claim;
    return () => {
      if (window.__corvaneHotkeyClaim === claim) delete window.__corvaneHotkeyClaim;
    };
  }, [isActive]);

  // --- drawing ------------------------------------------------------------
  // Run names repeat from one trigger to the next (run_1, run_2...): the run list and the run files
  // are made anew for each trigger, so nothing loaded for the trigger left behind shows under another.
  const selectedRuns = selected ? store.runsByTrigger[triggerKey(selected.triggerType, selected.triggerId)] ?? [] : [];
  const analyticsKey = target && target.scope.scope === 'trigger' ? triggerKey(target.triggerType, target.triggerId) : null;

  let main;
  if (selected && target) {
    const runName = target.scope.scope === 'run' ? target.scope.runName : null;
    const position = runName ? selectedRuns.length - selectedRuns.findIndex((r) => r.run_name === runName) : 0;
    main = (
      <div className="pulse-scroll">
        <TriggerHeader trigger={selected} analyticsOpen={analyticsKey !== null} refreshing={refreshing}
          onToggleAnalytics={() => (analyticsKey ? closeAnalytics() : actions.openPulseAnalytics({ scope: 'trigger' }))} onRefresh={refresh} />
        {analyticsError ? (
          <div className="pulse-red" style={{ textAlign: 'center', padding: 24 }} data-testid="pulse-analytics-error">{analyticsError}</div>
        ) : data ? (
          <RunAnalyticsView
            title={`${selected.name} · ${runName ?? 'All runs'}`}
            runNumber={runName ? position : data.runCount || selectedRuns.length}
            rounds={data.rounds}
            durationMs={data.durationMs}
            startedAt={data.startedAt}
            status={runName ? targetRun?.status ?? null : selected.status}
            onClose={closeAnalytics}
            onValueSelect={onValueSelect}
            extraPanels={<RunHistoryAnalytics rounds={data.rounds} />}
          />
        ) : null}
      </div>
    );
  } else if (selected && preview) {
    const index = siblings.findIndex((s) => s.name === preview.name);
    const step = (d: number) => {
      const s = siblings[index + d];
      if (s) setPreview({ ...preview, name: s.name, url: s.url, kind: s.kind });
    };
    main = (
      <FilePreview name={preview.name} url={preview.url} kind={preview.kind} onClose={() => setPreview(null)}
        hasPrev={index > 0} hasNext={index >= 0 && index < siblings.length - 1} onPrev={() => step(-1)} onNext={() => step(1)}
        positionLabel={index >= 0 && siblings.length > 1 ? `${index + 1} of ${siblings.length}` : undefined} />
    );
  } else if (selected) {
    main = (
      <>
        <TriggerHeader trigger={selected} analyticsOpen={false} refreshing={refreshing}
          onToggleAnalytics={() => actions.openPulseAnalytics({ scope: 'trigger' })} onRefresh={refresh} />
        <div className="pulse-scroll">
          <RunList key={selectedKey} runs={selectedRuns} triggerType={selected.triggerType} triggerId={selected.triggerId} pulseBase={base} onReplay={replay}
            emptyHint={selected.kind === 'cron' ? 'Run a manual test, or wait for the cron schedule.' : 'Post to the webhook URL (copy it from the sidebar) or run a manual test.'} />
        </div>
      </>
    );
  } else {
    main = (
      <div className="pulse-empty" data-testid="pulse-no-triggers">
        <Activity size={28} aria-hidden="true" />
        <div className="pulse-empty-title">No Pulse triggers yet</div>
        <div className="pulse-muted">Pulse runs scheduled jobs and webhook handlers. Create a CronTrigger for time-based runs, or a WebhookTrigger to react to inbound events.</div>
        <div className="pulse-counters">
          <button type="button" onClick={() => onCreateInstance?.('CronTrigger')}>New cron</button>
          <button type="button" onClick={() => onCreateInstance?.('WebhookTrigger')}>New webhook</button>
        </div>
      </div>
    );
  }

  return (
    <PulseContext.Provider value={actions}>
      <div className={`pulse-app ${RAIL_CLEAR}`} data-testid="pulse-app">
        <div className="pulse-main">
          {banner && (
            <div className="pulse-banner" data-testid="pulse-banner">
              <span>{banner}</span>
              <button type="button" className="pulse-ghost" onClick={() => setBanner(null)}>dismiss</button>
            </div>
          )}
          {main}
        </div>
        <CollapsibleSidebar
          collapsed={collapsed}
          onToggleCollapsed={() => setCollapsed((c) => !c)}
          tutorialAnchor="pulse:right-sidebar"
          topPanel={
            <TriggerList triggers={triggers} selectedKey={selectedKey} filter={filter} onFilter={setFilter} analyticsKey={analyticsKey}
              testing={store.testing} loading={store.loading} onSelect={selectTrigger} onTest={runTest}
              onCreateInstance={onCreateInstance} onValueSelect={onValueSelect} />
          }
          bottomPanel={selected ? <RunFilesPanel key={selectedKey} trigger={selected} runs={selectedRuns} previewName={preview?.name ?? null} /> : undefined}
        />
        <TraversalControls isActive={isActive} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false} formationMode="grid" />
      </div>
    </PulseContext.Provider>
  );
}

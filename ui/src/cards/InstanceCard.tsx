// One result instance as an expandable card: header, leaves as rows,
// references loaded and expanded in place to any depth (never around a
// loop), documents as file cards, an edit mode and a footer.
import { Archive, ArchiveRestore, Check, Copy, Pencil } from 'lucide-react';
import { Fragment, useCallback, useEffect, useReducer, useRef, useState, type ReactNode } from 'react';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { cachedFormSpec, fieldDisplayNames, isMultiValued, preloadFormSpec, type FormField, type FormSpec, type FormValue, type FormValues } from '../forms/formSpec';
import { ClassificationBadge } from './ClassificationBadge';
import { DocumentList } from './DocumentList';
import { locationSummary, summaryValue, valueText } from './displayRules';
import { highlightBus, selectedInstanceStore, TRAVERSAL_CACHE_UPDATED } from './highlightBus';
import { instanceIdIndex } from './instanceIdIndex';
import { COPY_CHECK_MS, copyText, isDocumentBranch, LeafValueRow, useCopied } from './LeafValueRow';
import { FAILURE_THROTTLE_MS, nestedInstanceCache, nestedKey, queryKey } from './nestedInstanceCache';
import { fetchRepairedRecord, loadNested, rerootOnInstance, resolveQuery } from './nestedLoad';
import { TypeIcon } from './typeIcons';
import { sessionMap, sessionSet } from '../state/sessionScope';

export const DAMAGED_VALUE = '[object Object]';
export const NESTED_CLICK_DELAY_MS = 200;
export const SELECTED_CLASS = 'instance-selected-css';
export const RAW_DATA_TOOLTIP = 'These fields were written by agents and are not part of the ontology schema.';

type IdsMap = Record<string, { leaf_type?: string; ids?: unknown[] } | undefined>;

export interface InstanceCardProps {
  instance: ProcessedInstance;
  idx: number;
  isExpanded: boolean;
  onToggle: (idx: number) => void;
  onLeafClick?: (ofBranch: string, value: string) => void;
  onLeafPrefetch?: (ofBranch: string, value: string) => void;
  onOpenDocument?: (storedName: string) => void;
  onEdit?: (instance: ProcessedInstance) => void;
  editMode?: boolean;
  formSpec?: FormSpec | null;
  editValues?: FormValues;
  resolvedLeafValues?: Record<string, unknown[]>;
  instanceIdsMap?: IdsMap | null;
  petiolePlaceholders?: Record<string, Record<string, string>>;
  onEditChange?: (fieldName: string, value: string, index?: number) => void;
  onEditAddValue?: (fieldName: string) => void;
  onEditRemoveValue?: (fieldName: string, index: number) => void;
  onEditSave?: () => void;
  onEditCancel?: () => void;
  savingEdit?: boolean;
  instanceBorderColor?: string;
  onVersionClick?: (instance: ProcessedInstance) => void;
  predecessor?: string | null;
  isTraversalSubject?: boolean;
  traversalSubjectId?: string | null;
  level?: number | null;
  levelColor?: string;
  onRegisterRef?: (key: string, element: HTMLElement | null) => void;
  onArchive?: (instance: ProcessedInstance) => void;
  isArchived?: boolean;
  hasTypeRoot?: boolean;
}

// ---- pure helpers ---------------------------------------------------------

/** Leaf names in display order, system leaves ("_…") left out. */
export function leafOrder(instance: ProcessedInstance): string[] {
  const leaves = instance.leafValues ?? {};
  const names = Array.isArray(instance.petioleOrder) && instance.petioleOrder.length > 0
    ? instance.petioleOrder.filter((n) => n in leaves)
    : Object.keys(leaves);
  return names.filter((n) => !n.startsWith('_'));
}

/** Schema fields are signal leaves, the rest shadow; without a cached form everything is signal. */
export function splitLeaves(instance: ProcessedInstance): { signal: string[]; shadow: string[] } {
  const order = leafOrder(instance);
  const spec = cachedFormSpec(instance.instanceType);
  if (!spec) return { signal: order, shadow: [] };
  const fields = new Set(spec.spec.fields.map((f) => f.name));
  return { signal: order.filter((n) => fields.has(n)), shadow: order.filter((n) => !fields.has(n)) };
}

const KEY_PATTERN = /^[A-Za-z0-9_]+-(.+)$/;

/** The id of "<type>-<id>", or null. */
export function idPartOfKey(key: string | null | undefined): string | null {
  if (!key) return null;
  const m = KEY_PATTERN.exec(key);
  return m ? m[1] : null;
}

export function highlightIdFor(
  selectedKey: string | null,
  predecessor: string | null | undefined,
  isTraversalSubject: boolean | undefined,
  traversalSubjectId: string | null | undefined,
): string | null {
  return idPartOfKey(selectedKey) ?? idPartOfKey(predecessor ?? null)
    ?? (!isTraversalSubject && traversalSubjectId ? traversalSubjectId : null);
}

export function predecessorText(predecessor: string): string {
  const eq = predecessor.indexOf(' = ');
  if (eq >= 0) return `${predecessor.slice(0, eq)} = ${locationSummary(predecessor.slice(eq + 3))}`;
  if (KEY_PATTERN.test(predecessor) && !predecessor.includes(' ')) return predecessor.replace('-', ':');
  return locationSummary(predecessor);
}

export function footerTime(raw: unknown): string {
  if (raw === undefined || raw === null || raw === '') return '';
  const date = new Date(raw as string | number);
  if (Number.isNaN(date.getTime())) return String(raw);
  try {
    return date.toLocaleString(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' });
  } catch {
    return String(raw);
  }
}

function nonBlank(values: unknown[] | undefined): string[] {
  return (values ?? []).map(valueText).filter((t) => t.trim() !== '');
}

const reverseMaps = new WeakMap<object, Map<string, string>>();
function typeFromIdsMap(map: IdsMap | null | undefined, id: string): string | undefined {
  if (!map) return undefined;
  let reverse = reverseMaps.get(map);
  if (!reverse) {
    reverse = new Map();
    for (const [type, entry] of Object.entries(map)) {
      for (const v of entry?.ids ?? []) if (!reverse.has(String(v))) reverse.set(String(v), type);
    }
    reverseMaps.set(map, reverse);
  }
  return reverse.get(id);
}

/** Up to three first non-blank values of a record, signal leaves first. */
export function nestedSummary(record: ProcessedInstance): string {
  const { signal, shadow } = splitLeaves(record);
  const out: string[] = [];
  for (const name of [...signal, ...shadow]) {
    const leaf = record.leafValues[name];
    const first = nonBlank(leaf?.values)[0];
    if (first === undefined) continue;
    out.push(summaryValue(leaf?.ofBranch ?? '', first));
    if (out.length === 3) break;
  }
  return out.join(' | ');
}

// One fetch per "<type>:<id>:<version>", kept so that redraws and remounts reuse it.
const repairs = sessionMap<string, Promise<ProcessedInstance | null>>('cards.repairs', 'store');
const preloadsStarted = sessionSet<string>('cards.formPreloadsStarted', 'session');

/**
 * The form of a referenced type, asked for once per page; a failed one is
 * asked again only after a pause, so redraws cannot turn it into a stream of
 * requests.
 */
function preloadOnce(type: string): void {
  if (preloadsStarted.has(type) || cachedFormSpec(type)) return;
  preloadsStarted.add(type);
  void preloadFormSpec(type).finally(() => {
    if (!cachedFormSpec(type)) setTimeout(() => preloadsStarted.delete(type), FAILURE_THROTTLE_MS);
  });
}

function hasDamagedValue(instance: ProcessedInstance): boolean {
  return Object.values(instance.leafValues ?? {}).some((leaf) => (leaf?.values ?? []).some((v) => v === DAMAGED_VALUE));
}

// ---- hooks ----------------------------------------------------------------------

/** Redraws whenever the nested-instance cache or the instance-id index changes. */
// One background load per type for the page: a list mounting thousands of
// cards of one type asks for its form once, not once per card.
const formPreloads = sessionMap<string, Promise<void>>('cards.formPreloads', 'session');
function preloadFormOnce(type: string): Promise<void> {
  let p = formPreloads.get(type);
  if (!p) {
    p = preloadFormSpec(type);
    formPreloads.set(type, p);
  }
  return p;
}

function useNestedCacheVersion(): void {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const a = nestedInstanceCache.subscribe(bump);
    const b = instanceIdIndex.subscribe(bump);
    return () => {
      a();
      b();
    };
  }, []);
}

/** The selected key, following the page-wide store. */
function useSelectedKey(): string | null {
  const [key, setKey] = useState(selectedInstanceStore.get());
  useEffect(() => {
    setKey(selectedInstanceStore.get());
    return selectedInstanceStore.subscribe(setKey);
  }, []);
  return key;
}

// ---- the card ---------------------------------------------------------------------------

interface Pending {
  run: () => void;
}

export function InstanceCard(props: InstanceCardProps) {
  const {
    idx, isExpanded, onToggle, onLeafClick, onLeafPrefetch, onOpenDocument, onEdit, editMode, formSpec,
    editValues, resolvedLeafValues, instanceIdsMap, petiolePlaceholders, onEditChange, onEditAddValue,
    onEditRemoveValue, onEditSave, onEditCancel, savingEdit, instanceBorderColor, onVersionClick, predecessor,
    isTraversalSubject, traversalSubjectId, level, levelColor, onRegisterRef, onArchive, isArchived,
  } = props;
  const repairKey = `${props.instance.instanceType}:${String(props.instance.instanceId)}:${String(props.instance.version ?? '')}`;
  const [repaired, setRepaired] = useState<{ key: string; record: ProcessedInstance } | null>(null);
  const instance = repaired && repaired.key === repairKey ? repaired.record : props.instance;
  const type = instance.instanceType;
  const id = String(instance.instanceId);
  const key = `${type}-${id}`;
  const selectedKey = useSelectedKey();
  const [openNested, setOpenNested] = useState<Set<string>>(() => new Set());
  const [showRaw, setShowRaw] = useState(false);
  const [, formLoaded] = useReducer((n: number) => n + 1, 0);
  const [idCopied, markIdCopied] = useCopied(COPY_CHECK_MS);
  const headerRef = useRef<HTMLDivElement | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const clickTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const pending = useRef<Pending[]>([]);
  useNestedCacheVersion();

  useEffect(() => {
    let live = true;
    if (!cachedFormSpec(type)) void preloadFormOnce(type).then(() => live && formLoaded());
    return () => {
      live = false;
    };
  }, [type]);

  useEffect(() => {
    const el = rootRef.current;
    onRegisterRef?.(key, el);
    return () => onRegisterRef?.(key, null);
  }, [key, onRegisterRef]);

  // Selection marking on the header, following the selection and the traversal cookie.
  useEffect(() => {
    const header = headerRef.current;
    const mark = (selected: string | null) => header?.classList.toggle(SELECTED_CLASS, selected === key);
    mark(selectedInstanceStore.get());
    const off = selectedInstanceStore.subscribe(mark);
    const onTraversal = () => header?.classList.remove(SELECTED_CLASS);
    window.addEventListener(TRAVERSAL_CACHE_UPDATED, onTraversal);
    return () => {
      off();
      window.removeEventListener(TRAVERSAL_CACHE_UPDATED, onTraversal);
    };
  }, [key]);

  // Damaged values: fetched again once per type, id and version.
  useEffect(() => {
    if (!isExpanded || !hasDamagedValue(props.instance)) return undefined;
    let asking = repairs.get(repairKey);
    if (!asking) {
      asking = fetchRepairedRecord(props.instance.instanceType, String(props.instance.instanceId)).catch((err) => {
        console.debug('[cards] repair fetch failed', err);
        return null;
      });
      repairs.set(repairKey, asking);
    }
    let live = true;
    void asking.then((record) => {
      if (live && record) setRepaired({ key: repairKey, record });
    });
    return () => {
      live = false;
    };
  }, [isExpanded, props.instance, repairKey]);

  // Loads found while drawing start after the draw.
  useEffect(() => {
    const runs = pending.current;
    pending.current = [];
    for (const p of runs) p.run();
  });

  useEffect(() => () => {
    for (const t of clickTimers.current.values()) clearTimeout(t);
  }, []);

  const select = useCallback(() => highlightBus.selectInstance(key), [key]);

  const openNestedRef = useRef(openNested);
  openNestedRef.current = openNested;
  const toggleNested = useCallback((nested: string, start: () => void) => {
    const opening = !openNestedRef.current.has(nested);
    setOpenNested((prev) => {
      const next = new Set(prev);
      if (opening) next.add(nested);
      else next.delete(nested);
      return next;
    });
    if (opening) start();
  }, []);

  const displayNameOf = (t: string, petiole: string): string =>
    petiolePlaceholders?.[t]?.[petiole] ?? fieldDisplayNames(t)?.[petiole] ?? petiole;

  const highlightId = highlightIdFor(selectedKey, predecessor, isTraversalSubject, traversalSubjectId);

  const clearanceBadge = (lvl: number) => (
    <span className="clearance-badge" title={`Requires clearance level ${lvl}`}
      style={{ color: 'var(--warning-text)', fontSize: 11, fontWeight: 600 }}>{`L${lvl}+ required`}</span>
  );

  function renderLeaf(
    owner: ProcessedInstance, petiole: string, depth: number, visited: Set<string>, hlId: string | null, path: string,
  ): ReactNode {
    const leaf = owner.leafValues[petiole];
    const ofBranch = leaf?.ofBranch ?? '';
    const values = nonBlank(leaf?.values);
    if (values.length === 0) return null;
    const ownerType = owner.instanceType;
    const ownerId = String(owner.instanceId);
    const displayName = displayNameOf(ownerType, petiole);
    if (isDocumentBranch(ofBranch)) {
      return <DocumentList key={`${path}/${petiole}`} displayName={displayName} storedNames={values}
        onOpen={onOpenDocument} highlightSubjectId={hlId} />;
    }
    const chain = new Set(visited);
    chain.add(`${ownerType}|${ownerId}`);
    const isInstanceLeaf = ofBranch.toLowerCase().endsWith('_instance');
    return (
      <Fragment key={`${path}/${petiole}`}>
        {values.map((value, i) => {
          const rowKey = `${path}/${petiole}/${i}`;
          const highlighted = hlId !== null && value.toLowerCase() === hlId.toLowerCase();
          let targetType = instanceIdIndex.idToType(value) ?? typeFromIdsMap(instanceIdsMap, value);
          let targetId = value;
          let cacheKey: string | null = targetType ? nestedKey(ownerType, ownerId, petiole, i) : null;
          let viaQuery = false;
          if (!targetType && isInstanceLeaf) {
            viaQuery = true;
            cacheKey = queryKey(ofBranch, value);
            const k = cacheKey;
            const resolved = nestedInstanceCache.get(k);
            if (resolved) {
              targetType = resolved.instanceType;
              targetId = String(resolved.instanceId);
            } else if (!nestedInstanceCache.isResolved(k) && !nestedInstanceCache.isLoading(k)) {
              pending.current.push({ run: () => void resolveQuery(k, ofBranch, value) });
            }
          }
          const common = {
            petioleName: petiole, displayName, value, ofBranch, onClick: onLeafClick, onPrefetch: onLeafPrefetch,
            onOpenDocument, isHighlighted: highlighted, hideLabel: i > 0,
          };
          if (!targetType || chain.has(`${targetType}|${targetId}`)) {
            let extra: ReactNode | undefined;
            if (viaQuery && cacheKey && !targetType) {
              const k = cacheKey;
              if (nestedInstanceCache.isLoading(k)) extra = 'Loading…';
              else if (nestedInstanceCache.isClearanceBlocked(k)) extra = <>{value} {clearanceBadge(nestedInstanceCache.getClearanceRequired(k) ?? 0)}</>;
              else if (nestedInstanceCache.isFailed(k)) {
                extra = (
                  <span>
                    {'Load failed '}
                    <button type="button" onClick={(e) => {
                      e.stopPropagation();
                      nestedInstanceCache.clearFailed(k);
                      void resolveQuery(k, ofBranch, value, true);
                    }}>Retry</button>
                  </span>
                );
              }
            }
            return (
              <LeafValueRow key={rowKey} {...common} displayExtra={extra}
                leadingIcon={targetType ? <TypeIcon type={targetType} /> : undefined} />
            );
          }
          const k = cacheKey!;
          const tType = targetType;
          const tId = targetId;
          const startLoad = (force: boolean) => {
            if (viaQuery) void resolveQuery(k, ofBranch, value, force);
            else void loadNested(k, { type: tType, id: tId }, ofBranch, value, force);
          };
          const blocked = nestedInstanceCache.isClearanceBlocked(k);
          if (!nestedInstanceCache.isResolved(k) && !nestedInstanceCache.isLoading(k) && !blocked) {
            pending.current.push({ run: () => startLoad(false) });
          }
          pending.current.push({ run: () => preloadOnce(tType) });
          if (blocked) {
            return (
              <LeafValueRow key={rowKey} {...common} leadingIcon={<TypeIcon type={tType} />}
                displayExtra={<>{value} {clearanceBadge(nestedInstanceCache.getClearanceRequired(k) ?? 0)}</>} />
            );
          }
          const record = nestedInstanceCache.get(k);
          const loading = nestedInstanceCache.isLoading(k);
          const failed = nestedInstanceCache.isFailed(k);
          const summary = record ? nestedSummary(record) : loading ? 'Loading…' : '…';
          const openKey = `${path}|${k}`;
          const open = openNested.has(openKey);
          const onNestedClick = (e: React.MouseEvent) => {
            e.stopPropagation();
            const timers = clickTimers.current;
            const held = timers.get(openKey);
            if (held) clearTimeout(held);
            timers.set(openKey, setTimeout(() => {
              timers.delete(openKey);
              toggleNested(openKey, () => startLoad(true));
            }, NESTED_CLICK_DELAY_MS));
          };
          const onNestedDoubleClick = (e: React.MouseEvent) => {
            e.stopPropagation();
            const held = clickTimers.current.get(openKey);
            if (held) clearTimeout(held);
            clickTimers.current.delete(openKey);
            rerootOnInstance(tType, tId);
          };
          return (
            <div key={rowKey} className="nested-row" data-nested-key={k} data-open={open ? 'true' : 'false'}>
              <div className="nested-head" role="button" tabIndex={0} onClick={onNestedClick}
                onDoubleClick={onNestedDoubleClick} style={{ cursor: 'pointer' }}>
                <LeafValueRow {...common} delegateClicksToParent leadingIcon={<TypeIcon type={tType} />}
                  displayExtra={<><span className="nested-chevron">{open ? '▾' : '▸'}</span> {value}{' '}
                    <span className="nested-summary" style={{ opacity: 0.7 }}>{summary}</span></>} />
              </div>
              {open ? (
                <div className="nested-body" style={{ marginLeft: 16, borderLeft: '1px solid rgba(128,128,128,0.3)', paddingLeft: 8 }}>
                  {loading ? <div className="nested-loading">Loading...</div>
                    : record ? renderLeaves(record, depth + 1, chain, hlId ?? ownerId, openKey)
                      : failed ? (
                        <div className="nested-failed">
                          {'Failed to load '}
                          <button type="button" onClick={(e) => {
                            e.stopPropagation();
                            startLoad(true);
                          }}>Retry</button>
                        </div>
                      ) : null}
                </div>
              ) : null}
            </div>
          );
        })}
      </Fragment>
    );
  }

  function renderLeaves(
    owner: ProcessedInstance, depth: number, visited: Set<string>, hlId: string | null, path: string,
  ): ReactNode {
    const { signal, shadow } = splitLeaves(owner);
    const names = depth > 0 ? [...signal, ...shadow] : signal;
    return (
      <>
        {names.map((p) => renderLeaf(owner, p, depth, visited, hlId, path))}
        {depth === 0 && shadow.length > 0 ? (
          <>
            <button type="button" className="raw-data-toggle" title={RAW_DATA_TOOLTIP} onClick={(e) => {
              e.stopPropagation();
              setShowRaw((v) => !v);
            }}>{`${showRaw ? '▲' : '▼'} Raw Data (${shadow.length})`}</button>
            {showRaw ? (
              <div className="raw-data-section">
                {shadow.map((p) => renderLeaf(owner, p, depth, visited, hlId, path))}
              </div>
            ) : null}
          </>
        ) : null}
      </>
    );
  }

  const onHeaderClick = () => {
    if (selectedInstanceStore.get() === key) onToggle(idx);
    else select();
  };

  const time = instance.updatedAt !== undefined && instance.updatedAt !== null && instance.updatedAt !== ''
    ? { label: 'Edited at', raw: instance.updatedAt }
    : { label: 'Created at', raw: instance.createdAt ?? instance.timestamp };
  const versionNumber = Number(instance.version);
  const version = instance.version !== undefined && instance.version !== null && instance.version !== '' && Number.isFinite(versionNumber)
    ? versionNumber : 1;
  const hasFooter = (level !== undefined && level !== null) || !!predecessor
    || (time.raw !== undefined && time.raw !== null && time.raw !== '')
    || (instance.version !== undefined && instance.version !== null);

  return (
    <div
      ref={rootRef}
      className="instance-card"
      data-instance-key={key}
      data-expanded={isExpanded ? 'true' : 'false'}
      style={{ border: `1px solid ${instanceBorderColor ?? 'rgba(128,128,128,0.35)'}`, borderRadius: 8, margin: '4px 0', padding: 6 }}
    >
      <div ref={headerRef} className="instance-card-header" onClick={onHeaderClick}
        onDoubleClick={() => rerootOnInstance(type, id)}
        style={{ display: 'flex', alignItems: 'center', gap: 6, cursor: 'pointer' }}>
        <TypeIcon type={type} />
        {/* a long type and id give way together, each in proportion to its length and cut with an ellipsis,
            before the card's buttons do: the id alone gave way to nothing beside a long type */}
        <span className="instance-type"
          style={{ fontWeight: 600, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{type}</span>
        <span className="instance-id" title={id}
          style={{ opacity: 0.75, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{id}</span>
        <ClassificationBadge record={instance} />
        <span style={{ flex: 1 }} />
        {onArchive ? (
          <button type="button" title={isArchived ? 'Restore' : 'Archive'} aria-label={isArchived ? 'Restore' : 'Archive'}
            onClick={(e) => {
              e.stopPropagation();
              onArchive(instance);
            }}>{isArchived ? <ArchiveRestore size={12} /> : <Archive size={12} />}</button>
        ) : null}
        <button type="button" title="Copy ID" aria-label="Copy ID" onClick={async (e) => {
          e.stopPropagation();
          if (await copyText(id)) markIdCopied();
        }}>{idCopied ? <Check size={12} /> : <Copy size={12} />}</button>
        {onEdit ? (
          <button type="button" title="Edit" aria-label="Edit" onClick={(e) => {
            e.stopPropagation();
            onEdit(instance);
          }}><Pencil size={12} /></button>
        ) : null}
        <button type="button" className="instance-expand" aria-label={isExpanded ? 'Collapse' : 'Expand'}
          title={isExpanded ? 'Collapse' : 'Expand'} onClick={(e) => {
            e.stopPropagation();
            select();
            onToggle(idx);
          }}>{isExpanded ? 'Collapse' : 'Expand'}</button>
      </div>
      {isExpanded && editMode && formSpec ? (
        <EditForm formSpec={formSpec} values={editValues ?? {}} resolvedLeafValues={resolvedLeafValues}
          instanceIdsMap={instanceIdsMap} onChange={onEditChange} onAdd={onEditAddValue} onRemove={onEditRemoveValue}
          onSave={onEditSave} onCancel={onEditCancel} saving={!!savingEdit} />
      ) : isExpanded ? (
        <div className="instance-leaves" style={{ marginTop: 4 }}>
          {renderLeaves(instance, 0, new Set(), highlightId, key)}
        </div>
      ) : null}
      {hasFooter ? (
        <div className="instance-card-footer" style={{ display: 'flex', gap: 8, fontSize: 11, opacity: 0.8, marginTop: 4 }}>
          {level !== undefined && level !== null ? (
            <span title={`Traversal Depth: ${level}`} style={{ color: levelColor }}>{`LVL ${level}`}</span>
          ) : null}
          {predecessor ? <span title={`Traversed via ${predecessor}`}>{predecessorText(predecessor)}</span> : null}
          {time.raw !== undefined && time.raw !== null && time.raw !== '' ? (
            <span>{`${time.label} ${footerTime(time.raw)}`}</span>
          ) : null}
          <span style={{ flex: 1 }} />
          <button type="button" className="instance-version" onClick={(e) => {
            e.stopPropagation();
            onVersionClick?.(instance);
          }}>{`v${version}`}</button>
        </div>
      ) : null}
    </div>
  );
}

// ---- edit mode -------------------------------------------------------------------------

const TEXTAREA_NAME = /json|code|script|expression|prompt|systemprompt|query/i;

function wantsTextArea(field: FormField, value: string): boolean {
  const t = value.trim();
  return TEXTAREA_NAME.test(field.name) || value.includes('\n')
    || (t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'));
}

function choicesOf(
  field: FormField, resolved: Record<string, unknown[]> | undefined, ids: IdsMap | null | undefined,
): string[] | null {
  if (Array.isArray(field.enum_options) && field.enum_options.length > 0) return field.enum_options.map(valueText);
  if (field.id_of_instance_type) return (ids?.[field.id_of_instance_type]?.ids ?? []).map(valueText);
  if (field.target_leaf_type) return (resolved?.[field.target_leaf_type] ?? []).map(valueText);
  return null;
}

interface EditFormProps {
  formSpec: FormSpec;
  values: FormValues;
  resolvedLeafValues?: Record<string, unknown[]>;
  instanceIdsMap?: IdsMap | null;
  onChange?: (fieldName: string, value: string, index?: number) => void;
  onAdd?: (fieldName: string) => void;
  onRemove?: (fieldName: string, index: number) => void;
  onSave?: () => void;
  onCancel?: () => void;
  saving: boolean;
}

function EditForm(p: EditFormProps) {
  const editor = (field: FormField, value: string, index?: number) => {
    const label = field.display_name || field.name;
    const change = (v: string) => p.onChange?.(field.name, v, index);
    const choices = choicesOf(field, p.resolvedLeafValues, p.instanceIdsMap);
    if (choices) {
      return (
        <select aria-label={label} value={value} onChange={(e) => change(e.target.value)}>
          <option value="">Select...</option>
          {choices.map((c) => <option key={c} value={c}>{c}</option>)}
        </select>
      );
    }
    if (wantsTextArea(field, value)) {
      const rows = Math.min(15, Math.max(3, value.split('\n').length));
      return <textarea aria-label={label} rows={rows} value={value} onChange={(e) => change(e.target.value)} />;
    }
    return <input aria-label={label} type="text" value={value} onChange={(e) => change(e.target.value)} />;
  };
  return (
    <div className="instance-edit" onClick={(e) => e.stopPropagation()}>
      {p.formSpec.fields.map((field) => {
        const raw: FormValue | undefined = p.values[field.name];
        const multi = isMultiValued(field);
        const list = Array.isArray(raw) ? raw : [raw ?? ''];
        return (
          <div key={field.name} className="edit-field" style={{ display: 'flex', flexDirection: 'column', margin: '4px 0' }}>
            <label>{field.name}</label>
            {multi ? (
              <>
                {list.map((v, i) => (
                  <div key={i} style={{ display: 'flex', gap: 4 }}>
                    {editor(field, v, i)}
                    <button type="button" aria-label={`Remove ${field.name} ${i + 1}`} onClick={() => p.onRemove?.(field.name, i)}>✕</button>
                  </div>
                ))}
                <button type="button" onClick={() => p.onAdd?.(field.name)}>+ Add</button>
              </>
            ) : editor(field, Array.isArray(raw) ? raw[0] ?? '' : raw ?? '')}
          </div>
        );
      })}
      <div style={{ display: 'flex', gap: 6, marginTop: 6 }}>
        <button type="button" onClick={() => p.onCancel?.()}>Cancel</button>
        <button type="button" disabled={p.saving} onClick={() => p.onSave?.()}>{p.saving ? 'Saving...' : 'Save Changes'}</button>
      </div>
    </div>
  );
}

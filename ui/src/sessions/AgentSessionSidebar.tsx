import type { ReactNode } from 'react';
import { CollapsibleSidebar, SplitPanels } from './CollapsibleSidebar';
import type { FileKind, SessionTask } from './format';
import { SessionFilesPanel } from './SessionFilesPanel';
import { SessionList } from './SessionList';
import { SourcesPanel } from './SourcesPanel';
import { useTaskSources } from './webSources';

export interface AgentSessionSidebarProps {
  tasks: SessionTask[];
  selectedTaskId?: string | null;
  selectedTask?: SessionTask | null;
  viewingRun?: string | null;
  dispatching?: ReadonlySet<string>;
  cancelling?: ReadonlySet<string>;
  onSelectTask: (id: string) => void;
  onDispatchTask: (id: string) => void;
  onCancelTask: (id: string) => void;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  onPreviewFile?: (kind: FileKind, name: string, url: string) => void;
  onProjectInstance?: (typeName: string, id: string) => void;
  view?: string;
  onChangeView?: (view: string) => void;
  renderTopPanel?: () => ReactNode;
}

export const SIDEBAR_ANCHOR = 'workflows:right-sidebar';

export function AgentSessionSidebar(props: AgentSessionSidebarProps) {
  const { selectedTask, viewingRun, collapsed, onToggleCollapsed, onPreviewFile, view = 'chats' } = props;
  const sources = useTaskSources(selectedTask?.id);
  const top = props.renderTopPanel ? props.renderTopPanel() : (
    <SessionList tasks={props.tasks} selectedTaskId={props.selectedTaskId} dispatching={props.dispatching} cancelling={props.cancelling}
      onSelect={props.onSelectTask} onDispatch={props.onDispatchTask} onCancel={props.onCancelTask}
      onProjectInstance={props.onProjectInstance} view={view} onChangeView={props.onChangeView} />
  );
  const hasFiles = !!selectedTask && (!!selectedTask.session_dir || (selectedTask.run_count ?? 0) > 0);
  const files = hasFiles ? (
    <SessionFilesPanel sessionId={selectedTask.id} run={viewingRun ?? selectedTask.current_run ?? null}
      agentStatus={selectedTask.agent_status} onPreview={onPreviewFile} />
  ) : null;
  const sourceList = selectedTask && sources.length ? <SourcesPanel sources={sources} /> : null;
  const bottom = files && sourceList ? <SplitPanels top={files} bottom={sourceList} initialShare={45} low={15} high={80} /> : files ?? sourceList;
  return (
    <CollapsibleSidebar collapsed={collapsed} onToggleCollapsed={onToggleCollapsed} topPanel={top}
      bottomPanel={bottom ?? undefined} tutorialAnchor={SIDEBAR_ANCHOR} />
  );
}

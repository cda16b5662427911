// The list of chats beside the chat view: search, status, and per-row archive.

import { useState } from 'react';
import { chatTaskId, storeOfRun } from '../agents/runState';
import { beginStoreAction } from '../api/requestLayer';
import { archiveChat } from './chatClient';
import { filterChats, relativeTime, statusColor } from './chatData';
import type { ChatsData } from './useChats';

export interface ConversationListProps {
  data: ChatsData;
  /** Shows the header label as a tab list with a single "Chats" tab. */
  view?: string;
  /** Opens the chat analytics of the selected chat; without it the row offers none. */
  onOpenAnalytics?: () => void;
}

export function ChatSearchBox({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <div className="cl-search">
      <input placeholder="Search chats…" value={value} onChange={(e) => onChange(e.target.value)} />
      {value && <button type="button" onClick={() => onChange('')}>Clear</button>}
    </div>
  );
}

export function ConversationList({ data, view, onOpenAnalytics }: ConversationListProps) {
  const [query, setQuery] = useState('');
  const { chats, selectedId, loadingList } = data;
  const shown = filterChats(chats, query);

  const archive = async (id: string) => {
    try {
      // the chat's run's store when the page knows it, else the one the user archives in
      await archiveChat(id, storeOfRun(chatTaskId(id)) ?? beginStoreAction().store);
    } catch {
      return; // the list stays as it was
    }
    if (selectedId === id) {
      data.setSelectedId(null);
      data.setDetail(null);
    }
    void data.refreshList();
  };

  const analytics = (id: string) => {
    if (selectedId !== id) data.setSelectedId(id);
    if (data.detail?.conv_id !== id) void data.refreshDetail(id);
    onOpenAnalytics?.();
  };

  let body;
  if (loadingList && chats.length === 0) body = <div className="cl-note">Loading…</div>;
  else if (chats.length === 0) body = <div className="cl-note">No chats yet</div>;
  else if (shown.length === 0) body = <div className="cl-note">No matches</div>;
  else {
    body = shown.map((c) => {
      const selected = c.conv_id === selectedId;
      const status = c.agent_status ?? '';
      return (
        <div key={c.conv_id} className={`cl-row${selected ? ' cl-selected' : ''}`} data-chat={c.conv_id}
          style={{ fontWeight: selected ? 700 : 400, borderLeft: `3px solid ${selected ? 'var(--accent-mark)' : 'transparent'}` }}>
          <button type="button" className="cl-open" onClick={() => data.setSelectedId(c.conv_id)}>
            <span className="cl-dot" title={status} style={{ background: statusColor(status) }} />
            <span className="cl-title">{c.title || 'Untitled'}</span>
            <span className="cl-meta">{(c.agent_ids ?? []).length}a · {relativeTime(c.last_active)}</span>
          </button>
          {onOpenAnalytics && <button type="button" title="Chat analytics" aria-label="Chat analytics" onClick={() => analytics(c.conv_id)}>▦</button>}
          <button type="button" title="Archive" aria-label="Archive" onClick={() => void archive(c.conv_id)}>✕</button>
        </div>
      );
    });
  }

  return (
    <div className="cl-list" data-testid="conversation-list">
      <div className="cl-header">
        {view ? <div role="tablist"><span role="tab" aria-selected>Chats</span></div> : <span>Chats</span>}
        <button type="button" title="Start a new chat" onClick={() => { data.setSelectedId(null); data.setDetail(null); }}>New</button>
      </div>
      <ChatSearchBox value={query} onChange={setQuery} />
      <div className="cl-body">{body}</div>
    </div>
  );
}

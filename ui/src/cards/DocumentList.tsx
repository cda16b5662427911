// Document leaves as file cards: name, type label and accent, opened in the
// page's document overlay or in the system viewer.
import { Check, Copy, ExternalLink, File, FileArchive, FileAudio, FileCode, FileImage, FileSpreadsheet, FileText, FileVideo } from 'lucide-react';
import { artifactUrl } from '../api/requestLayer';
import { useStoreWork } from '../api/storeWorkContext';
import { openUrl } from '../bridge';
import { documentLook, type DocumentLook } from './documentTypes';
import { copyText, useCopied, warmArtifact } from './LeafValueRow';

export const FILE_NAME_CHECK_MS = 1500;

const GROUP_ICONS: Record<DocumentLook['group'], typeof File> = {
  document: FileText, image: FileImage, data: FileCode, sheet: FileSpreadsheet, archive: FileArchive,
  audio: FileAudio, video: FileVideo, file: File,
};

export interface DocumentCardProps {
  storedName: string;
  onOpen?: (storedName: string) => void;
  isHighlighted?: boolean;
}

export function DocumentCard({ storedName, onOpen, isHighlighted }: DocumentCardProps) {
  const look = documentLook(storedName);
  const Icon = GROUP_ICONS[look.group];
  const [copied, markCopied] = useCopied(FILE_NAME_CHECK_MS);
  const work = useStoreWork();
  return (
    <div
      className="document-card"
      data-stored-name={storedName}
      data-highlighted={isHighlighted ? 'true' : undefined}
      role="button"
      tabIndex={0}
      onClick={() => onOpen?.(storedName)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen?.(storedName);
      }}
      style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 6px', cursor: 'pointer',
        borderLeft: `3px solid ${look.accent}`, background: isHighlighted ? 'rgba(0,122,255,0.12)' : undefined }}
    >
      <Icon size={16} style={{ color: look.accent }} aria-hidden />
      <span className="document-name" style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis' }}>
        {look.fileName}
      </span>
      <span className="document-type" style={{ color: look.accent, fontSize: 11 }}>{look.label}</span>
      <button
        type="button"
        title="Copy file name"
        aria-label="Copy file name"
        onClick={async (e) => {
          e.stopPropagation();
          if (await copyText(look.fileName)) markCopied();
        }}
      >{copied ? <Check size={12} /> : <Copy size={12} />}</button>
      <button
        type="button"
        title="Open in system viewer"
        aria-label="Open in system viewer"
        onClick={(e) => {
          e.stopPropagation();
          void openUrl(artifactUrl(storedName, work.store));
        }}
      ><ExternalLink size={12} /></button>
      {onOpen ? (
        <button
          type="button"
          title="Open Document"
          aria-label="Open Document"
          onMouseEnter={() => warmArtifact(storedName, work.store)}
          onClick={(e) => {
            e.stopPropagation();
            onOpen(storedName);
          }}
        >OPEN</button>
      ) : null}
    </div>
  );
}

export interface DocumentListProps {
  displayName: string;
  storedNames: string[];
  onOpen?: (storedName: string) => void;
  highlightSubjectId?: string | null;
}

export function DocumentList({ displayName, storedNames, onOpen, highlightSubjectId }: DocumentListProps) {
  if (storedNames.length === 0) return null;
  const subject = highlightSubjectId ? highlightSubjectId.toLowerCase() : null;
  return (
    <div className="document-list" data-petiole-documents={displayName}>
      <div className="document-list-header" style={{ display: 'flex', justifyContent: 'space-between', opacity: 0.7 }}>
        <span>{displayName}</span>
        <span>{storedNames.length === 1 ? '1 file' : `${storedNames.length} files`}</span>
      </div>
      {storedNames.map((name, i) => (
        <DocumentCard
          key={`${name}-${i}`}
          storedName={name}
          onOpen={onOpen}
          isHighlighted={subject !== null && name.toLowerCase() === subject}
        />
      ))}
    </div>
  );
}

import { artifactUrl } from '../api';
import { useFileStore } from '../api/fileStoreContext';

export interface Attachment {
  storedName: string;
  filename: string;
  mime: string;
  size: number;
  /** The store the file was uploaded to; without one, the file is of the run or message the tile is drawn for. */
  store?: string;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;

export function isImageAttachment(a: Pick<Attachment, 'mime' | 'filename'>): boolean {
  return (a.mime ?? '').startsWith('image/') || IMAGE_NAME.test(a.filename ?? '');
}

function splitName(filename: string): { ext: string; stem: string } {
  const dot = filename.lastIndexOf('.');
  return dot > 0 ? { ext: filename.slice(dot + 1), stem: filename.slice(0, dot) } : { ext: '', stem: filename };
}

export interface AttachmentChipsProps {
  attachments: Attachment[];
  onRemove?: (storedName: string) => void;
}

export function AttachmentChips({ attachments, onRemove }: AttachmentChipsProps) {
  const storeOf = useFileStore();
  if (!attachments.length) return null;
  return (
    <div className="ast-attachments" style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
      {attachments.map((a) => {
        const { ext, stem } = splitName(a.filename);
        const label = ext ? ext.toUpperCase() : 'file';
        // a tile shows and opens the file where it lies, whichever store is shown when it is drawn or pressed
        const store = a.store ?? storeOf(a.storedName);
        return (
          <div key={a.storedName} className="ast-attachment" title={a.filename} data-stored-name={a.storedName}
            onClick={() => window.dispatchEvent(new CustomEvent('corvane:open-document', { detail: { storedName: a.storedName, store } }))}
            style={{ position: 'relative', width: 44, height: 44, borderRadius: 6, overflow: 'hidden', cursor: 'pointer',
              border: '1px solid var(--border, #d1d5db)', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center' }}>
            {isImageAttachment(a) ? (
              <img src={artifactUrl(a.storedName, store)} alt={a.filename} style={{ width: '100%', height: '100%', objectFit: 'cover' }} />
            ) : (
              <>
                <span className="ast-attachment-ext" style={{ fontSize: label.length > 3 ? 8 : 11, fontWeight: 700 }}>{label}</span>
                <span className="ast-attachment-name" style={{ fontSize: 8, maxWidth: 40, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{stem}</span>
              </>
            )}
            {onRemove && (
              <button type="button" className="ast-attachment-remove" title={`Remove ${a.filename}`}
                onClick={(e) => { e.stopPropagation(); onRemove(a.storedName); }}>×</button>
            )}
          </div>
        );
      })}
    </div>
  );
}

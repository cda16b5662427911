import { downloadUrl } from './fileKinds';

export interface BinaryFileNoticeProps {
  name: string;
  url: string;
  ext: string;
}

export function BinaryFileNotice({ name, url, ext }: BinaryFileNoticeProps) {
  return (
    <div className="fp-binary">
      <div className="fp-binary-name">{name}</div>
      <p>{ext.toUpperCase()} files can't be previewed in-pane. Open the file externally or download it to view.</p>
      <div className="fp-binary-links">
        <a href={url} target="_blank" rel="noopener noreferrer">Open</a>
        <a href={downloadUrl(url)} download={name}>Download</a>
      </div>
    </div>
  );
}

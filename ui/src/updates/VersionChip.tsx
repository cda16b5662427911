import { useEffect, useState } from 'react';
import { appVersion } from '../bridge';

export function VersionChip({ onCheck, readVersion = appVersion }: { onCheck: () => void; readVersion?: () => Promise<string> }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    readVersion().then((v) => alive && setVersion(v), () => undefined);
    return () => {
      alive = false;
    };
  }, [readVersion]);
  if (version === null) return null;
  return (
    <button type="button" className="version-chip" title="Click to check for updates" onClick={onCheck}>
      v{version}
    </button>
  );
}

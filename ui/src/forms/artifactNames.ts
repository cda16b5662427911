// Renaming a stored artifact; the answer's stored name replaces the old one.
import { api } from '../api/endpoints';

export async function renameArtifact(storedName: string, newName: string): Promise<string> {
  const answer = (await api.renameArtifact(storedName, newName)) as { stored_name?: unknown } | null;
  if (!answer || typeof answer.stored_name !== 'string') throw new Error('Rename failed');
  return answer.stored_name;
}

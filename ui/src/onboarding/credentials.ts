import { saveDialog, writeTextFile } from '../bridge';
import type { FormValue } from '../forms/formSpec';

export const CREDENTIALS_FILE_NAME = 'corvane_credentials.json';

function first(values: Record<string, FormValue>, names: string[]): string {
  for (const n of names) {
    const v = values[n];
    const text = Array.isArray(v) ? v[0] : v;
    if (typeof text === 'string' && text !== '') return text;
  }
  return '';
}

/** Username and password out of the values a login form sent. */
export function credentialsFromValues(values: Record<string, FormValue>): { username: string; password: string } {
  return {
    username: first(values, ['hasUsername', 'username', 'isPerson']),
    password: first(values, ['hasPasswordHash', 'hasPassword', 'password']),
  };
}

export function credentialsJson(c: { username: string; password: string }): string {
  return JSON.stringify({ username: c.username, password: c.password }, null, 2);
}

function browserDownload(json: string): void {
  const a = document.createElement('a');
  a.href = `data:text/json;charset=utf-8,${encodeURIComponent(json)}`;
  a.download = CREDENTIALS_FILE_NAME;
  document.body.appendChild(a);
  a.click();
  a.remove();
}

/**
 * Saves through the save dialog; when the dialog or the write is refused the
 * same bytes go out as a browser download, so the file is never lost. A
 * cancelled dialog writes nothing.
 */
export async function downloadCredentials(json: string): Promise<'written' | 'downloaded' | 'cancelled'> {
  try {
    const path = await saveDialog({
      defaultPath: CREDENTIALS_FILE_NAME,
      filters: [{ name: 'JSON', extensions: ['json'] }],
    });
    if (!path) return 'cancelled';
    await writeTextFile(path, json);
    return 'written';
  } catch (e) {
    console.warn('[onboarding] Saving credentials through the dialog failed; downloading instead:', e);
    browserDownload(json);
    return 'downloaded';
  }
}

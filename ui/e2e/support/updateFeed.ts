// The update feed for window tests: HTTPS on loopback (the updater tests'
// platform/webshell/tests/tools/https_feed.py) with a certificate only the
// program under test trusts (CORVANE_TEST_UPDATE_CA), and artefacts signed
// with a key made here, never the program's built-in one.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { repoRoot } from './tools';

export interface UpdateFeed {
  base: string;
  certFile: string;
  /** The feed address template for CORVANE_TEST_UPDATE_ENDPOINT. */
  endpoint: string;
  /** Serves `version` as the latest release, with its artefact address and signature. */
  publish(version: string, artefactUrl: string, signature: string): void;
  /** An artefact signed with a key of its own (the program must refuse it). */
  foreignSignedArtefact(version: string): { url: string; signature: string };
  stop(): void;
}

/** The signing tool beside the program in its build directory. */
export function signToolFor(osBin: string): string {
  return join(dirname(dirname(osBin)), 'platform', 'webshell', 'webshell_sign');
}

export async function startUpdateFeed(dir: string, signTool: string): Promise<UpdateFeed> {
  const feedDir = join(dir, 'feed');
  mkdirSync(join(feedDir, 'files'), { recursive: true });
  const certFile = join(dir, 'feed-cert.pem');
  const keyFile = join(dir, 'feed-key.pem');
  const made = spawnSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', keyFile, '-out', certFile,
  ]);
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  const tool = join(repoRoot, 'platform', 'webshell', 'tests', 'tools', 'https_feed.py');
  const child: ChildProcess = spawn('python3', [tool, feedDir, certFile, keyFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise<string>((resolve, reject) => {
    let out = '';
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    child.once('exit', () => reject(new Error('the feed server ended at start')));
  });
  const base = `https://127.0.0.1:${port}`;
  return {
    base,
    certFile,
    endpoint: `${base}/{{target}}-{{arch}}/latest.json`,
    publish(version, artefactUrl, signature) {
      mkdirSync(join(feedDir, 'linux-x86_64'), { recursive: true });
      writeFileSync(join(feedDir, 'linux-x86_64', 'latest.json'), JSON.stringify({
        version,
        notes: `What changed in ${version}`,
        pub_date: '2026-01-02T03:04:05Z',
        platforms: { 'linux-x86_64': { url: artefactUrl, signature } },
      }));
    },
    foreignSignedArtefact(version) {
      const artefact = join(feedDir, 'files', `app-${version}.bin`);
      writeFileSync(artefact, 'not the real program');
      const env = { ...process.env, CORVANE_SIGNING_PASSWORD: 'test-only' };
      const secret = join(dir, 'other.key');
      for (const args of [['keygen', secret, join(dir, 'other.pub.b64')], ['sign', secret, artefact]]) {
        const run = spawnSync(signTool, args, { env, encoding: 'utf8' });
        if (run.status !== 0) throw new Error(`webshell_sign ${args[0]}: ${run.stderr}`);
      }
      return { url: `${base}/files/app-${version}.bin`, signature: readFileSync(`${artefact}.sig`).toString('base64') };
    },
    stop: () => void child.kill('SIGTERM'),
  };
}

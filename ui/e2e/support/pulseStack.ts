// What the Pulse tests share: the sample store plus the rest of the fixture's
// trigger instances (crv/backend/fixtures/pulse.json, whose runs the stand-in
// holds; the sample store has two of them),
// and a daemon with its pulse scheduler on, polling every second a trigger
// list that names the heartbeat trigger with "* * * * * *".
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describeSample, type StackOptions } from './daemonStack';
import { sampleStackWith, type LeafRow } from './dataApps';
import { repoRoot } from './tools';

interface FixtureTrigger {
  type: string;
  id: string;
  runs: number;
  leaves: Record<string, string | string[]>;
}

export const PULSE_FIXTURE = JSON.parse(readFileSync(join(repoRoot, 'crv', 'backend', 'fixtures', 'pulse.json'), 'utf8')) as
  { triggers: FixtureTrigger[] };

export const HEARTBEAT = 'ct-heartbeat';

/** The fixture's triggers that the sample store does not already hold, as rows. */
export function pulseTriggerRows(): LeafRow[] {
  const sample = new Set(describeSample().files.flatMap((f) => f.rows.map((r) => String(r.instance_id))));
  const rows: LeafRow[] = [];
  for (const t of PULSE_FIXTURE.triggers.filter((f) => !sample.has(f.id))) {
    for (const [leaf, value] of Object.entries(t.leaves)) {
      for (const v of ([] as string[]).concat(value)) rows.push([t.type, t.id, leaf, 'text', v]);
    }
  }
  return rows;
}

export interface PulseStackSetup {
  /** How long a fired run lasts (3 s unless given). */
  runMs?: number;
  /** Fixture triggers that hold this many runs instead of their fixture count, by id. */
  fixtureRuns?: Record<string, number>;
}

/** The stack options: sample store with the triggers, scheduler on, runs that last `runMs`. */
export function pulseStackOptions({ runMs = 3000, fixtureRuns = {} }: PulseStackSetup = {}): Omit<StackOptions, 'origins'> {
  const dir = mkdtempSync(join(tmpdir(), 'corvane-pulse-'));
  const list = join(dir, 'triggers.json');
  writeFileSync(list, JSON.stringify({ triggers: [{ trigger_type: 'CronTrigger', trigger_kind: 'cron', trigger_id: HEARTBEAT,
    enabled: true, expressions: ["print('beat')"], body: { petiole: { hasCronExpression: { value: '* * * * * *' } } } }] }));
  return {
    ...sampleStackWith(pulseTriggerRows(), () => undefined),
    env: {
      CORVANED_PULSE_SCHEDULER: '1',
      CORVANED_PULSE_POLL_SECS: '1',
      CRV_STANDIN_PULSE_TRIGGERS: list,
      CRV_STANDIN_PULSE_RUN_MS: String(runMs),
      CRV_STANDIN_PULSE_FIXTURE_RUNS: Object.entries(fixtureRuns).map(([id, n]) => `${id}=${n}`).join(','),
    },
  };
}

// Prints figures (not a test): in Chromium, a generated form of 200 fields of
// mixed kinds (first render and paint; keystrokes in a plain and a masked field:
// the work to a committed, laid-out update, the time to the next frame, and how
// many field blocks re-rendered for each). The results list over 10,000
// instances has its own run: results.bench-run.ts.
// Run by hand:
//   npx vitest run --config bench/vitest.config.ts bench/forms.bench-run.ts
import { it } from 'vitest';
import { benchRounds, fixed as f, withBenchPage } from './benchPage';

const ROUNDS = benchRounds();

it('a form of 200 fields in Chromium', () => withBenchPage('forms-bench.html', async (bench) => {
  console.log('form (200 fields): first render ms, to paint ms, settled ms (automatic writes) | keystroke work ms p50 p95 max, to next frame p50: plain field; masked field | field blocks re-rendered per keystroke');
  console.log('instance form around it: fields drawn ms (description loaded from the page) | keystroke work ms p50 p95 max, to next frame p50: plain field | field blocks changed per keystroke (DOM)');
  for (let round = 0; round < ROUNDS; round++) {
    const r = await bench.measure('', 'formsBenchReady', (page) => page.evaluate(() => window.runFormsBench()));
    console.log(formLine(round, r.form));
    console.log(instanceFormLine(round, r.instanceForm));
  }
}));

type FormFigures = Awaited<ReturnType<Window['measureFormBench']>>;

const keys = (k: KeystrokeFigures) => `${f(k.work.p50)} ${f(k.work.p95)} ${f(k.work.max)}, ${f(k.frame.p50)}`;
const blocks = (k: KeystrokeFigures) => (k.blocksMin === k.blocksMax ? String(k.blocksMax) : `${k.blocksMin}-${k.blocksMax}`)
  + (k.others.length ? ` (also ${k.others.join(' ')})` : '');

function instanceFormLine(round: number, r: { toFields: number; plain: KeystrokeFigures }): string {
  return [`instance form round ${round + 1}`, f(r.toFields), keys(r.plain), `blocks changed per keystroke: ${blocks(r.plain)}`].join(' | ');
}

function formLine(round: number, r: FormFigures): string {
  return [
    `form round ${round + 1}`,
    `${f(r.firstRender)} ${f(r.firstPaint)} ${f(r.settled, 0)} (${r.settleWrites})`,
    `${keys(r.plain)}; ${keys(r.masked)}`,
    `blocks re-rendered per keystroke: plain ${blocks(r.plain)}, masked ${blocks(r.masked)}`,
  ].join(' | ');
}

declare global {
  interface Window {
    runFormsBench(): Promise<{
      form: FormFigures;
      instanceForm: { toFields: number; plain: KeystrokeFigures };
    }>;
    measureFormBench(): Promise<{
      fields: number; firstRender: number; firstPaint: number; mounted: number; settled: number; settleWrites: number;
      plain: KeystrokeFigures; masked: KeystrokeFigures;
    }>;
    formsBenchReady: boolean;
  }
}

interface Spread { p50: number; p95: number; max: number }
interface KeystrokeFigures { work: Spread; frame: Spread; blocksMax: number; blocksMin: number; others: string[] }

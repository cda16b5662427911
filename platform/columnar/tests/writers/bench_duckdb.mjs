// The DuckDB half of the columnar benchmark: writes the 1,000,000-row fragment-shaped
// Snappy Parquet file (when asked) and times DuckDB materialising the same columns,
// single-threaded and with its default threads. Prints one JSON line of figures.
import fs from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [mode, file, rowsArg] = process.argv.slice(2);
const rows = Number(rowsArg ?? 1000000);
const columns = ['object_key', 'instance_id', 'petiole_slot', 'of_branch', 'value_str', 'value_type', 'version', 'timestamp'];

const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();

if (mode === 'write') {
  await con.run(`COPY (SELECT
      ['person_instance', 'org_instance', 'place_instance', 'event_instance'][1 + i % 4] AS object_key,
      'inst-' || (i // 8) AS instance_id,
      ['name', 'colour', 'located_in', 'size', 'owner', 'created'][1 + i % 6] AS petiole_slot,
      CASE WHEN i % 3 = 0 THEN NULL ELSE 'branch-' || (i % 50) END AS of_branch,
      CASE WHEN i % 10 = 0 THEN NULL ELSE 'value ' || hash(i) % 100000 END AS value_str,
      (i % 6)::TINYINT AS value_type,
      (1 + i % 3)::BIGINT AS version,
      make_timestamp(1700000000000000 + i * 1000) AS timestamp
    FROM range(${rows}) t(i)) TO '${file}' (FORMAT parquet, COMPRESSION snappy)`);
  console.log(JSON.stringify({ wrote: file, rows, bytes: fs.statSync(file).size }));
  process.exit(0);
}

// Materialise every value inside DuckDB (into a temporary table), so that the figure
// is DuckDB's reading, not the cost of handing values to JavaScript.
async function timeRead(threads) {
  await con.run(`SET threads=${threads}`);
  const best = [];
  for (let rep = 0; rep < 5; rep++) {
    const t0 = process.hrtime.bigint();
    await con.run(`CREATE OR REPLACE TEMP TABLE m AS SELECT ${columns.join(', ')} FROM read_parquet('${file}')`);
    const secs = Number(process.hrtime.bigint() - t0) / 1e9;
    const n = (await (await con.runAndReadAll('SELECT count(*) FROM m')).getRows())[0][0];
    if (Number(n) !== rows) throw new Error(`read ${n} rows, expected ${rows}`);
    await con.run('DROP TABLE m');
    best.push(secs);
  }
  return Math.min(...best);
}

const bytes = fs.statSync(file).size;
const single = await timeRead(1);
await con.run('RESET threads');
const defaultThreads = (await (await con.runAndReadAll("SELECT current_setting('threads')")).getRows())[0][0];
const multi = await timeRead(defaultThreads);
console.log(JSON.stringify({ rows, bytes, single_s: single, default_s: multi, default_threads: Number(defaultThreads)}));

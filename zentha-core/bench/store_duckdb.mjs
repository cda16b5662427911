// The DuckDB half of the store benchmark.
//   node store_duckdb.mjs write <dir> <ontology.json> [rows] [files]
//     writes a fragment store with DuckDB: 100,000 instances of 10 types with 10
//     leaves each (1,000,000 rows at the default), 10% of the values references
//     to instances of another type, split over several Snappy Parquet files, and
//     the matching ontology.
//   node store_duckdb.mjs fold <dir>
//     times DuckDB grouping the same rows by (object_key, instance_id), with one
//     thread and with its default threads; prints one JSON line.
// DuckDB comes from the columnar readers' writer project.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const writers = join(here, '..', '..', 'platform', 'columnar', 'tests', 'writers');
const duckPath = createRequire(join(writers, 'package.json')).resolve('@duckdb/node-api');
const { DuckDBInstance } = await import(pathToFileURL(duckPath).href);

const [mode, dir, arg3, arg4, arg5] = process.argv.slice(2);
const db = await DuckDBInstance.create(':memory:');
const con = await db.connect();

if (mode === 'write') {
  const ontologyFile = arg3;
  const rows = Number(arg4 ?? 1000000);
  const files = Number(arg5 ?? 8);
  const types = 10, leaves = 10;
  const instances = rows / leaves;
  const objects = {};
  for (let t = 0; t < types; t++) {
    const petiole = {};
    for (let l = 0; l < leaves; l++) petiole[`leaf_${l}`] = { ofBranch: l === 9 ? `kind_${(t + 1) % types}_instance` : 'text' };
    objects[`kind_${t}_instance`] = { petiole };
  }
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(ontologyFile, JSON.stringify({ objects }));
  const perFile = Math.ceil(instances / files);
  for (let f = 0; f < files; f++) {
    const lo = f * perFile, hi = Math.min(instances, lo + perFile);
    // Row r: instance i = r // 10, leaf l = r % 10; leaf 9 refers to an instance
    // of the next type.
    await con.run(`COPY (SELECT
        'kind_' || (i % ${types}) || '_instance' AS object_key,
        'id-' || (i // ${types}) AS instance_id,
        1::BIGINT AS version,
        make_timestamp(1700000000000000 + i * 1000) AS timestamp,
        'leaf_' || l AS petiole_slot,
        CASE WHEN l = 9 THEN 'kind_' || ((i + 1) % ${types}) || '_instance' ELSE 'text' END AS of_branch,
        3::TINYINT AS value_type,
        CASE WHEN l = 9 THEN 'id-' || ((hash(i) % ${instances / types})::BIGINT)
             ELSE 'value ' || (hash(i * 16 + l) % 100000)::BIGINT END AS value_str
      FROM (SELECT r // ${leaves} AS i, r % ${leaves} AS l FROM range(${lo * leaves}, ${hi * leaves}) t(r))
      ORDER BY i, l) TO '${join(dir, `part-${String(f).padStart(4, '0')}.parquet`)}' (FORMAT parquet, COMPRESSION snappy)`);
  }
  console.log(JSON.stringify({ wrote: dir, rows, files }));
  process.exit(0);
}

if (mode === 'fold') {
  const glob = join(dir, '*.parquet');
  async function timeFold(threads) {
    await con.run(`SET threads=${threads}`);
    const best = [];
    for (let rep = 0; rep < 3; rep++) {
      const t0 = process.hrtime.bigint();
      await con.run(`CREATE OR REPLACE TEMP TABLE folded AS
        SELECT object_key, instance_id, max(version) AS version, min(timestamp) AS ts,
               list(DISTINCT petiole_slot) AS leaves, list(DISTINCT value_str) AS vals, count(*) AS n
        FROM read_parquet('${glob}') GROUP BY object_key, instance_id`);
      best.push(Number(process.hrtime.bigint() - t0) / 1e9);
      await con.run('DROP TABLE folded');
    }
    return Math.min(...best);
  }
  const single = await timeFold(1);
  await con.run('RESET threads');
  const threads = Number((await (await con.runAndReadAll("SELECT current_setting('threads')")).getRows())[0][0]);
  const multi = await timeFold(threads);
  const text = (await (await con.runAndReadAll(`SELECT sum(strlen(object_key) + strlen(instance_id) +
      strlen(petiole_slot) + strlen(coalesce(of_branch, '')) + strlen(coalesce(value_str, '')))::BIGINT,
      count(*)::BIGINT FROM read_parquet('${glob}')`)).getRows())[0];
  console.log(JSON.stringify({ single_s: single, default_s: multi, threads, text_bytes: Number(text[0]), rows: Number(text[1]) }));
  process.exit(0);
}
console.error('usage: store_duckdb.mjs write <dir> <ontology> [rows] [files] | fold <dir>');
process.exit(2);

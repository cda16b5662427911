// Writes the columnar reader's test files with independent writers (apache-arrow,
// parquet-wasm, hyparquet-writer, DuckDB) into the directory given as the first
// argument, with manifest.json listing every file, its expected column types and
// values (null for a null; 64-bit integers as decimal strings; bytes as hex).
import fs from 'node:fs';
import path from 'node:path';
import * as A from 'apache-arrow';
import * as PW from 'parquet-wasm';
import { parquetWriteBuffer } from 'hyparquet-writer';
import { DuckDBInstance } from '@duckdb/node-api';

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node write_fixtures.mjs <output dir>');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const manifest = [];

// Deterministic pseudo-random numbers (mulberry32).
function rng(seed) {
  return () => {
    seed |= 0; seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Rows shaped like the store's fragment files, with nulls, empty and non-ASCII text,
// long values and 64-bit extremes.
function fragmentRows(n, seed) {
  const r = rng(seed);
  const keys = ['person_instance', 'org_instance', 'place', 'Ärger_ø', 'emoji_😀'];
  const slots = ['name', 'colour', 'located_in', '__flat___isArchived', ''];
  const cols = { object_key: [], instance_id: [], petiole_slot: [], of_branch: [], value_type: [], value_str: [],
    version: [], timestamp: [], flag: [], score: [] };
  for (let i = 0; i < n; i++) {
    cols.object_key.push(keys[Math.floor(r() * keys.length)]);
    cols.instance_id.push(i % 97 === 0 ? '' : `id-${i}`);
    cols.petiole_slot.push(i % 7 === 3 ? null : slots[i % slots.length]);
    cols.of_branch.push(i % 5 === 1 ? null : `branch-${Math.floor(r() * 20)}`);
    cols.value_type.push(i % 11 === 4 ? null : (Math.floor(r() * 256) - 128));
    cols.value_str.push(i % 13 === 2 ? null : (i % 101 === 0 ? 'x'.repeat(300 + i % 50) : `v${Math.floor(r() * 1000)}-é`));
    const versions = [1n, 2n, 3n, (1n << 62n) + BigInt(i), -(1n << 40n) - BigInt(i), -9223372036854775808n, 9223372036854775807n];
    cols.version.push(i % 17 === 5 ? null : versions[i % versions.length]);
    cols.timestamp.push(i % 9 === 8 ? null : 1700000000000000n + BigInt(i) * 1234567n - 5000000000000000n * BigInt(i % 3));
    cols.flag.push(i % 6 === 0 ? null : r() < 0.5);
    cols.score.push(i % 8 === 7 ? null : (i % 50 === 0 ? -0 : (r() - 0.5) * 1e6));
  }
  return cols;
}

const jsonValue = (v) => (v === null || v === undefined ? null : typeof v === 'bigint' ? v.toString()
  : v instanceof Uint8Array ? { hex: Buffer.from(v).toString('hex') } : v);

function record(entry) {
  for (const c of entry.columns ?? []) c.values = c.values.map(jsonValue);
  manifest.push(entry);
}

function writeFile(name, bytes) {
  fs.writeFileSync(path.join(outDir, name), bytes);
}

function timestampVector(values, tz) {
  const data = new BigInt64Array(values.length);
  const bitmap = new Uint8Array(Math.ceil(values.length / 8));
  let nulls = 0;
  values.forEach((v, i) => {
    if (v === null) { nulls++; return; }
    data[i] = v;
    bitmap[i >> 3] |= 1 << (i & 7);
  });
  return A.makeVector(A.makeData({ type: new A.TimestampMicrosecond(tz), length: values.length, data,
    nullCount: nulls, nullBitmap: bitmap }));
}

// Arrow table of the fragment columns, with the Arrow types the scan distinguishes.
function fragmentTable(cols, { withNested = false } = {}) {
  const fields = {};
  if (withNested) {
    // Columns the scan never asks for, put first so the reader must walk past their buffers.
    fields.tags = A.vectorFromArray(cols.object_key.map((k, i) => (i % 4 === 0 ? null : [i, i + 1].slice(0, i % 3))),
      new A.List(new A.Field('item', new A.Int32(), true)));
    fields.meta = A.vectorFromArray(cols.object_key.map((k, i) => ({ a: i, b: k })),
      new A.Struct([new A.Field('a', new A.Int32()), new A.Field('b', new A.Utf8())]));
  }
  fields.object_key = A.vectorFromArray(cols.object_key, new A.Utf8());
  fields.instance_id = A.vectorFromArray(cols.instance_id, new A.LargeUtf8());
  fields.petiole_slot = A.vectorFromArray(cols.petiole_slot, new A.Dictionary(new A.Utf8(), new A.Int32()));
  fields.of_branch = A.vectorFromArray(cols.of_branch, new A.Utf8());
  fields.value_type = A.vectorFromArray(cols.value_type, new A.Int8());
  fields.value_str = A.vectorFromArray(cols.value_str, new A.Utf8());
  fields.version = A.vectorFromArray(cols.version, new A.Int64());
  fields.timestamp = timestampVector(cols.timestamp, 'UTC');
  fields.flag = A.vectorFromArray(cols.flag, new A.Bool());
  fields.score = A.vectorFromArray(cols.score, new A.Float64());
  return new A.Table(fields);
}

const fragmentTypes = {
  object_key: 'utf8', instance_id: 'large_utf8', petiole_slot: 'dictionary<int32, utf8>', of_branch: 'utf8',
  value_type: 'int8', value_str: 'utf8', version: 'int64', timestamp: 'timestamp[us, tz=UTC]', flag: 'bool',
  score: 'double',
};

function fragmentColumns(cols, types) {
  return Object.keys(cols).map((name) => ({ name, type: types[name], values: cols[name] }));
}

function sliceCols(cols, begin, end) {
  return Object.fromEntries(Object.entries(cols).map(([k, v]) => [k, v.slice(begin, end)]));
}

// ---- apache-arrow: IPC file format --------------------------------------------------
{
  const cols = fragmentRows(3000, 1);
  // Three record batches of different sizes (sliced, so their buffers start mid-way)
  // sharing one dictionary.
  const full = fragmentTable(cols, { withNested: true });
  const parts = [[0, 1000], [1000, 1001], [1001, 3000]].map(([b, e]) => full.slice(b, e));
  const table = new A.Table(parts.flatMap((p) => p.batches));
  writeFile('arrow_fragment.arrow', A.tableToIPC(table, 'file'));
  record({ file: 'arrow_fragment.arrow', format: 'arrow', writer: 'apache-arrow', rows: 3000, batches: 3,
    columns: fragmentColumns(cols, fragmentTypes) });
  const small = fragmentRows(40, 5);
  writeFile('seed_arrow_fragment.arrow', A.tableToIPC(fragmentTable(small, { withNested: true }), 'file'));
  record({ file: 'seed_arrow_fragment.arrow', format: 'arrow', writer: 'apache-arrow', rows: 40, batches: 1,
    columns: fragmentColumns(small, fragmentTypes) });
  writeFile('arrow_stream.arrows', A.tableToIPC(parts[0], 'stream'));
  record({ file: 'arrow_stream.arrows', format: 'arrow', writer: 'apache-arrow', open_error: 'stream format is not supported' });
}

// A dictionary whose values come in two chunks: the writer sends the second as a delta
// dictionary batch.
{
  const first = ['person_instance', 'org_instance'];
  const second = ['place', 'Ärger_ø', 'event'];
  const dictionary = A.vectorFromArray(first, new A.Utf8()).concat(A.vectorFromArray(second, new A.Utf8()));
  const all = [...first, ...second];
  const n = 50;
  const indices = Int32Array.from({ length: n }, (_, i) => (i * 3) % all.length);
  const type = new A.Dictionary(new A.Utf8(), new A.Int32(), 0);
  const data = A.makeData({ type, length: n, data: indices, dictionary });
  const ids = Array.from({ length: n }, (_, i) => `d${i}`);
  const table = new A.Table({ object_key: A.makeVector(data), instance_id: A.vectorFromArray(ids, new A.Utf8()) });
  writeFile('arrow_delta_dictionary.arrow', A.tableToIPC(table, 'file'));
  record({ file: 'arrow_delta_dictionary.arrow', format: 'arrow', writer: 'apache-arrow', rows: n, batches: 1, columns: [
    { name: 'object_key', type: 'dictionary<int32, utf8>', values: Array.from(indices, (k) => all[k]) },
    { name: 'instance_id', type: 'utf8', values: ids },
  ] });
}

// Layout B: a union "value" column, dense and sparse.
function unionFixture(mode, typeIds, n) {
  const r = rng(7);
  const childTypes = [new A.Int64(), new A.Float64(), new A.Bool(), new A.LargeUtf8(), new A.LargeBinary()];
  const childNames = ['i', 'f', 'b', 's', 'y'];
  const pick = [];
  const payload = [];
  for (let i = 0; i < n; i++) {
    const k = i % 5;
    pick.push(k);
    const isNull = i % 23 === 4;
    let v;
    switch (k) {
      case 0: v = BigInt(Math.floor(r() * 1e12)) - 500000000000n; break;
      case 1: v = (r() - 0.5) * 1e3; break;
      case 2: v = r() < 0.5; break;
      case 3: v = `text-${i}-ü`; break;
      default: v = Uint8Array.from([i & 255, (i >> 8) & 255, 0, 255]); break;
    }
    payload.push(isNull ? null : v);
  }
  let children;
  let valueOffsets;
  if (mode === 'dense') {
    const per = childTypes.map(() => []);
    valueOffsets = new Int32Array(n);
    for (let i = 0; i < n; i++) {
      valueOffsets[i] = per[pick[i]].length;
      per[pick[i]].push(payload[i]);
    }
    children = childTypes.map((t, k) => A.vectorFromArray(per[k], t).data[0]);
  } else {
    children = childTypes.map((t, k) => A.vectorFromArray(payload.map((v, i) => (pick[i] === k ? v : null)), t).data[0]);
  }
  const fields = childTypes.map((t, k) => new A.Field(childNames[k], t, true));
  const type = mode === 'dense' ? new A.DenseUnion(typeIds, fields) : new A.SparseUnion(typeIds, fields);
  const ids = Int8Array.from(pick.map((k) => typeIds[k]));
  const data = A.makeData({ type, length: n, typeIds: ids, valueOffsets, children });
  const keys = Array.from({ length: n }, (_, i) => `person_instance`);
  const instanceIds = Array.from({ length: n }, (_, i) => `u${i}`);
  const table = new A.Table({
    object_key: A.vectorFromArray(keys, new A.Utf8()),
    instance_id: A.vectorFromArray(instanceIds, new A.Utf8()),
    value: A.makeVector(data),
  });
  const file = `arrow_union_${mode}.arrow`;
  writeFile(file, A.tableToIPC(table, 'file'));
  record({ file, format: 'arrow', writer: 'apache-arrow', rows: n, batches: 1, columns: [
    { name: 'object_key', type: 'utf8', values: keys },
    { name: 'instance_id', type: 'utf8', values: instanceIds },
    { name: 'value', type: `${mode}_union<i: int64, f: double, b: bool, s: large_utf8, y: large_binary>`, union: { type_ids: typeIds },
      values: payload.map((v, i) => ({ type_id: typeIds[pick[i]], value: jsonValue(v) })) },
  ] });
}
unionFixture('dense', [0, 1, 2, 3, 4], 400);
unionFixture('sparse', [3, 1, 0, 4, 2], 400);

// ---- parquet-wasm: pages v1 and v2, dictionary on and off, Snappy and uncompressed ----
// Written twice: full size, and small as seeds for the fuzz targets.
for (const [prefix, rowCount, groupRows] of [['pw_', 5000, 1500], ['seed_pw_', 60, 25]]) {
  const cols = fragmentRows(rowCount, 2);
  const stream = A.tableToIPC(fragmentTable(cols), 'stream');
  // The Arrow schema parquet-wasm embeds decides the types; dictionaries come back dense.
  const types = { ...fragmentTypes, petiole_slot: 'utf8' };
  const variants = [
    { file: 'v1_plain_uncompressed.parquet', version: PW.WriterVersion.V1, dict: false, codec: PW.Compression.UNCOMPRESSED },
    { file: 'v1_dict_snappy.parquet', version: PW.WriterVersion.V1, dict: true, codec: PW.Compression.SNAPPY },
    { file: 'v2_dict_snappy.parquet', version: PW.WriterVersion.V2, dict: true, codec: PW.Compression.SNAPPY },
    { file: 'v2_plain_uncompressed.parquet', version: PW.WriterVersion.V2, dict: false, codec: PW.Compression.UNCOMPRESSED },
    { file: 'v2_delta_snappy.parquet', version: PW.WriterVersion.V2, dict: false, codec: PW.Compression.SNAPPY, delta: true },
    { file: 'v1_delta_uncompressed.parquet', version: PW.WriterVersion.V1, dict: false, codec: PW.Compression.UNCOMPRESSED, delta: true },
  ];
  for (const v of variants) {
    let b = new PW.WriterPropertiesBuilder()
      .setWriterVersion(v.version)
      .setCompression(v.codec)
      .setDictionaryEnabled(v.dict)
      .setMaxRowGroupSize(groupRows)
      .setDataPageSizeLimit(4096);
    if (v.delta) {
      b = b.setColumnEncoding('version', PW.Encoding.DELTA_BINARY_PACKED)
        .setColumnEncoding('timestamp', PW.Encoding.DELTA_BINARY_PACKED)
        .setColumnEncoding('value_type', PW.Encoding.DELTA_BINARY_PACKED)
        .setColumnEncoding('object_key', PW.Encoding.DELTA_BYTE_ARRAY)
        .setColumnEncoding('instance_id', PW.Encoding.DELTA_BYTE_ARRAY)
        .setColumnEncoding('value_str', PW.Encoding.DELTA_LENGTH_BYTE_ARRAY)
        .setColumnEncoding('of_branch', PW.Encoding.DELTA_LENGTH_BYTE_ARRAY)
        .setColumnEncoding('score', PW.Encoding.BYTE_STREAM_SPLIT);
    }
    const file = prefix + v.file;
    writeFile(file, PW.writeParquet(PW.Table.fromIPCStream(stream), b.build()));
    record({ file, format: 'parquet', writer: 'parquet-wasm', rows: rowCount, batches: Math.ceil(rowCount / groupRows),
      dictionary: v.dict, columns: fragmentColumns(cols, types) });
  }
  const zstd = new PW.WriterPropertiesBuilder().setCompression(PW.Compression.ZSTD).setMaxRowGroupSize(Math.ceil(rowCount / 2)).build();
  writeFile(`${prefix}zstd.parquet`, PW.writeParquet(PW.Table.fromIPCStream(stream), zstd));
  record({ file: `${prefix}zstd.parquet`, format: 'parquet', writer: 'parquet-wasm', rows: rowCount, batches: 2,
    batch_error: 'compression codec ZSTD is not supported' });
}

// ---- hyparquet-writer: v2 pages -------------------------------------------------------
for (const [prefix, rowCount, rowGroupSize, batches] of [['hyp_', 2600, [1000, 800], 3], ['seed_hyp_', 50, [20], 3]]) {
  const cols = fragmentRows(rowCount, 3);
  const timestampsMs = cols.timestamp.map((t) => (t === null ? null : t / 1000n));
  const columnData = [
    { name: 'object_key', data: cols.object_key, type: 'STRING', nullable: false },
    { name: 'instance_id', data: cols.instance_id, type: 'STRING', encoding: 'DELTA_BYTE_ARRAY' },
    { name: 'petiole_slot', data: cols.petiole_slot, type: 'STRING' },
    { name: 'value_str', data: cols.value_str, type: 'STRING', encoding: 'DELTA_LENGTH_BYTE_ARRAY' },
    { name: 'value_type', data: cols.value_type, type: 'INT32' },
    { name: 'version', data: cols.version, type: 'INT64', encoding: 'DELTA_BINARY_PACKED' },
    { name: 'timestamp', data: timestampsMs.map((t) => (t === null ? null : new Date(Number(t)))), type: 'TIMESTAMP' },
    { name: 'flag', data: cols.flag, type: 'BOOLEAN' },
    { name: 'score', data: cols.score, type: 'DOUBLE', encoding: 'BYTE_STREAM_SPLIT' },
  ];
  for (const [name, codec] of [['snappy.parquet', 'SNAPPY'], ['uncompressed.parquet', 'UNCOMPRESSED']]) {
    const file = prefix + name;
    const buf = parquetWriteBuffer({ columnData, codec, rowGroupSize, pageSize: 2048 });
    writeFile(file, Buffer.from(buf));
    record({ file, format: 'parquet', writer: 'hyparquet-writer', rows: rowCount, batches, columns: [
      { name: 'object_key', type: 'utf8', values: cols.object_key },
      { name: 'instance_id', type: 'utf8', values: cols.instance_id },
      { name: 'petiole_slot', type: 'utf8', values: cols.petiole_slot },
      { name: 'value_str', type: 'utf8', values: cols.value_str },
      { name: 'value_type', type: 'int32', values: cols.value_type },
      { name: 'version', type: 'int64', values: cols.version },
      { name: 'timestamp', type: 'timestamp[ms, tz=UTC]', values: timestampsMs },
      { name: 'flag', type: 'bool', values: cols.flag },
      { name: 'score', type: 'double', values: cols.score },
    ] });
  }
}

// A STRING column holding bytes that are not UTF-8: its batches must fail, not pass the
// bytes on as text.
{
  const bad = [Uint8Array.from([0x61, 0x62]), Uint8Array.from([0xc3, 0x28]), Uint8Array.from([0x63])];
  const buf = parquetWriteBuffer({
    columnData: [{ name: 'object_key', data: bad }],
    schema: [{ name: 'root', num_children: 1 },
      { name: 'object_key', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'OPTIONAL' }],
  });
  writeFile('hyp_bad_utf8.parquet', Buffer.from(buf));
  record({ file: 'hyp_bad_utf8.parquet', format: 'parquet', writer: 'hyparquet-writer', rows: 3, batches: 1,
    batch_error: 'invalid UTF-8 in a string value' });
}

// ---- DuckDB: COPY ... (FORMAT parquet), several row groups and nulls ------------------
{
  const db = await DuckDBInstance.create(':memory:');
  const con = await db.connect();
  await con.run('SET threads=1');
  // Nested columns first: the reader must count their leaves to find the flat ones.
  const select = `SELECT
      CASE WHEN i % 4 = 0 THEN NULL ELSE [i, i + 1] END AS tags,
      {'a': i, 'b': 'x' || i} AS meta,
      CASE WHEN i % 97 = 0 THEN NULL ELSE ['person_instance', 'org_instance', 'place'][1 + i % 3] END AS object_key,
      'id-' || i AS instance_id,
      CASE WHEN i % 7 = 3 THEN NULL ELSE ['name', 'colour', 'ünïcode'][1 + i % 3] END AS petiole_slot,
      CASE WHEN i % 5 = 1 THEN NULL ELSE 'branch-' || (i * 7919 % 23) END AS of_branch,
      CASE WHEN i % 11 = 4 THEN NULL ELSE ((i * 31) % 256 - 128)::TINYINT END AS value_type,
      CASE WHEN i % 13 = 2 THEN NULL ELSE 'v' || (i * 104729 % 100003) END AS value_str,
      CASE WHEN i % 17 = 5 THEN NULL ELSE (i * 1000003)::BIGINT - 4000000000 END AS version,
      CASE WHEN i % 9 = 8 THEN NULL ELSE make_timestamp(1700000000000000 + i * 1234567) END AS timestamp,
      CASE WHEN i % 6 = 0 THEN NULL ELSE i % 4 = 1 END AS flag,
      CASE WHEN i % 8 = 7 THEN NULL ELSE i / 7.0 - 300 END::DOUBLE AS score
    FROM range(7000) t(i)`;
  const types = { object_key: 'utf8', instance_id: 'utf8', petiole_slot: 'utf8', of_branch: 'utf8', value_type: 'int8',
    value_str: 'utf8', version: 'int64', timestamp: 'timestamp[us]', flag: 'bool', score: 'double' };
  const variants = [
    ['duck_snappy.parquet', "COMPRESSION snappy"],
    ['duck_uncompressed.parquet', "COMPRESSION uncompressed"],
    ['duck_v2_snappy.parquet', "COMPRESSION snappy, PARQUET_VERSION v2"],
  ];
  const expected = async (file) => {
    const reader = await con.runAndReadAll(`SELECT object_key, instance_id, petiole_slot, of_branch, value_type, value_str,
        version::VARCHAR AS version, epoch_us(timestamp)::VARCHAR AS timestamp, flag, score
      FROM read_parquet('${path.join(outDir, file)}')`);
    const rows = reader.getRowObjectsJS();
    return Object.keys(types).map((name) => ({ name, type: types[name], values: rows.map((row) => row[name]) }));
  };
  for (const [file, opts] of variants) {
    await con.run(`COPY (${select}) TO '${path.join(outDir, file)}' (FORMAT parquet, ${opts}, ROW_GROUP_SIZE 2048)`);
    const columns = await expected(file);
    record({ file, format: 'parquet', writer: 'duckdb', rows: 7000, dictionary: true, columns,
      unmaterialised: { tags: 'list', meta: 'struct' } });
  }
  // A one-page file for the corruption table: small enough that its byte layout is easy to bend.
  await con.run(`COPY (SELECT range AS a FROM range(3)) TO '${path.join(outDir, 'duck_tiny.parquet')}' (FORMAT parquet, COMPRESSION uncompressed)`);
  record({ file: 'duck_tiny.parquet', format: 'parquet', writer: 'duckdb', rows: 3, batches: 1,
    columns: [{ name: 'a', type: 'int64', values: [0n, 1n, 2n] }] });
  await con.run(`COPY (${select}) TO '${path.join(outDir, 'duck_zstd.parquet')}' (FORMAT parquet, COMPRESSION zstd)`);
  record({ file: 'duck_zstd.parquet', format: 'parquet', writer: 'duckdb', rows: 7000, batch_error: 'compression codec ZSTD is not supported' });
  con.closeSync?.();
}

fs.writeFileSync(path.join(outDir, 'manifest.json'), JSON.stringify(manifest));
console.log(`wrote ${manifest.length} fixtures to ${outDir}`);

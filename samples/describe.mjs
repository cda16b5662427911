// Prints the description of the bundled sample store (see
// zentha-core/tests/fixtures/write_store.mjs): a small organisation with
// people, companies, projects and documents, in two Parquet fragment files
// and an Arrow IPC file of recent changes.
const T0 = 1714550400000000n; // 2024-05-01T08:00:00Z in microseconds

let clock = 0n;
function rowsOf(objectKey, id, version, leaves) {
  clock += 60000000n;
  const rows = [];
  for (const [petiole, branch, code, values] of leaves) {
    for (const v of [].concat(values)) {
      rows.push({ object_key: objectKey, instance_id: id, version, timestamp: (T0 + clock).toString(),
        petiole_slot: petiole, of_branch: branch, value_type: code, value_str: String(v) });
    }
  }
  return rows;
}

const loc = (address, lat, lng) => JSON.stringify({ formatted_address: address, lat, lng });

const companies = [
  ['c1', 'Northwind Analytics', 'Software', 2009, loc('12 Harbour Road, Bristol', 51.4545, -2.5879)],
  ['c2', 'Bluefield Logistics', 'Transport', 1996, loc('4 Canal Street, Manchester', 53.4794, -2.2453)],
  ['c3', 'Greenleaf Energy', 'Energy', 2015, loc('88 Station Road, Leeds', 53.7965, -1.5478)],
];
const people = [
  ['p1', 'Ada Moreno', 'ada@northwind.example', 'CEO', 'c1', null, loc('12 Harbour Road, Bristol', 51.4545, -2.5879)],
  ['p2', 'Ben Okafor', 'ben@northwind.example', 'Engineer', 'c1', 'p1', loc('12 Harbour Road, Bristol', 51.4545, -2.5879)],
  ['p3', 'Chen Wei', 'chen@northwind.example', 'Data Scientist', 'c1', 'p1', 'Remote'],
  ['p4', 'Dana Ivers', 'dana@bluefield.example', 'Operations Lead', 'c2', null, loc('4 Canal Street, Manchester', 53.4794, -2.2453)],
  ['p5', 'Emil Sorensen', 'emil@bluefield.example', 'Planner', 'c2', 'p4', 'Remote'],
  ['p6', 'Farah Haddad', 'farah@greenleaf.example', 'Director', 'c3', null, loc('88 Station Road, Leeds', 53.7965, -1.5478)],
  ['p7', 'Gus Lindqvist', 'gus@greenleaf.example', 'Analyst', 'c3', 'p6', 'Remote'],
];
const projects = [
  ['pr1', 'Route Optimiser', 'active', 250000, 'c2', 'p4', ['p5', 'p2']],
  ['pr2', 'Demand Forecast', 'active', 120000, 'c1', 'p3', ['p2', 'p7']],
  ['pr3', 'Grid Balancing Study', 'planned', 80000.5, 'c3', 'p6', ['p7']],
];
const documents = [
  ['d1', 'Optimiser design notes', 14, 'pr1', ['p4', 'p5'], false],
  ['d2', 'Forecast model card', 6, 'pr2', ['p3'], false],
  ['d3', 'Board briefing: grid study', 3, 'pr3', ['p6'], true],
  ['d4', 'Retired draft', 2, 'pr2', ['p2'], false],
];

const cold = [];
for (const [id, name, industry, founded, hq] of companies) {
  cold.push(...rowsOf('company', id, 1, [['name', 'text', 3, name], ['industry', 'text', 3, industry],
    ['founded', 'number', 0, founded], ['headquarters', 'location', 3, hq]]));
}
for (const [id, name, email, role, company, boss, office] of people) {
  const leaves = [['name', 'text', 3, name], ['email', 'text', 3, email], ['role', 'text', 3, role],
    ['works_for', 'company', 3, company], ['office', 'location', 3, office]];
  if (boss) leaves.push(['reports_to', 'person_instance', 3, boss]);
  cold.push(...rowsOf('person_instance', id, 1, leaves));
}
const warm = [];
for (const [id, name, status, budget, owner, lead, members] of projects) {
  warm.push(...rowsOf('project', id, 1, [['name', 'text', 3, name], ['status', 'text', 3, status],
    ['budget', 'number', 1, budget], ['owner', 'company', 3, owner], ['lead', 'person_instance', 3, lead],
    ['members', 'person_instance', 3, members]]));
}
for (const [id, title, pages, about, authors, confidential] of documents) {
  warm.push(...rowsOf('document', id, 1, [['title', 'text', 3, title], ['pages', 'number', 0, pages],
    ['about', 'project', 3, about], ['author', 'person_instance', 3, authors],
    ['confidential', 'flag', 2, confidential]]));
}
warm.push(...rowsOf('document', 'd4', 1, [['__flat___isArchived', 'flag', 2, 'true']]));

// Recent changes, not yet compacted: a project moves on and gains a member.
clock += 3600000000n;
const ts = (T0 + clock).toString();
const hot = [
  ['status', 'text', { t: 3, v: 'delivered' }],
  ['name', 'text', { t: 3, v: 'Route Optimiser' }],
  ['budget', 'number', { t: 1, v: 265000 }],
  ['owner', 'company', { t: 3, v: 'c2' }],
  ['lead', 'person_instance', { t: 3, v: 'p4' }],
  ['members', 'person_instance', { t: 3, v: 'p5' }],
  ['members', 'person_instance', { t: 3, v: 'p2' }],
  ['members', 'person_instance', { t: 3, v: 'p1' }],
].map(([petiole, branch, value]) => ({ object_key: 'project', instance_id: 'pr1', version: 2, timestamp: ts,
  petiole_slot: petiole, of_branch: branch, value }));

process.stdout.write(JSON.stringify({ files: [
  { path: 'fragments/default/part-0001.parquet', rows: cold },
  { path: 'fragments/default/part-0002.parquet', rows: warm },
  { path: 'ipc/default.arrow', format: 'ipc', rows: hot },
] }));

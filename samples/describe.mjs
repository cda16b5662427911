// Prints the description of the bundled sample storage root, for
// samples/write_store.mjs: a small organisation (people, companies, projects,
// documents) in the workspace store "default", a second workspace
// "fieldwork", the agents of store "agents", the users and protected values of
// store "auth" and the API connections of store "api". Each store has Parquet
// fragment files; "default" also has an Arrow IPC file of recent changes.
//
// Instances carry classifications 0 to 5 (leaf "__flat___classification"),
// references (one of them to the instance itself), archived instances, an
// "ssn" leaf holding the SHA-256 of the protected text, and location, document,
// date leaves (branch "Date", as the calendar and timeline read them) and dated
// money coming in and going out (branches "InMoney" and "OutMoney", what the
// money totals sum). Store "default" also holds one cron and one webhook trigger,
// the two whose past runs the stand-in backend keeps (crv/backend/fixtures/pulse.json).
import { createHash } from 'node:crypto';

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
const money = (amount, currency, date) => JSON.stringify({ amount, currency, date });
const doc = (name, mime, bytes) => JSON.stringify({ stored_name: `vault/${name}`, filename: name, mime, size: bytes });
const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const cls = (level) => ['__flat___classification', 'classification', 0, level];

// Protected texts: instances hold only the hash; store "auth" keeps the text.
const SSN = { p1: '123-45-6789', p4: '987-65-4321', p6: '555-12-3456' };

const companies = [
  ['c1', 'Northwind Analytics', 'Software', 2009, loc('12 Harbour Road, Bristol', 51.4545, -2.5879), 0],
  ['c2', 'Bluefield Logistics', 'Transport', 1996, loc('4 Canal Street, Manchester', 53.4794, -2.2453), 1],
  ['c3', 'Greenleaf Energy', 'Energy', 2015, loc('88 Station Road, Leeds', 53.7965, -1.5478), 2],
];
// [id, name, email, role, company, reports to, office, classification]; Farah reports to herself.
const people = [
  ['p1', 'Ada Moreno', 'ada@northwind.example', 'CEO', 'c1', null, loc('12 Harbour Road, Bristol', 51.4545, -2.5879), 0],
  ['p2', 'Ben Okafor', 'ben@northwind.example', 'Engineer', 'c1', 'p1', loc('12 Harbour Road, Bristol', 51.4545, -2.5879), 1],
  ['p3', 'Chen Wei', 'chen@northwind.example', 'Data Scientist', 'c1', 'p1', 'Remote', 2],
  ['p4', 'Dana Ivers', 'dana@bluefield.example', 'Operations Lead', 'c2', null, loc('4 Canal Street, Manchester', 53.4794, -2.2453), 3],
  ['p5', 'Emil Sorensen', 'emil@bluefield.example', 'Planner', 'c2', 'p4', 'Remote', 4],
  ['p6', 'Farah Haddad', 'farah@greenleaf.example', 'Director', 'c3', 'p6', loc('88 Station Road, Leeds', 53.7965, -1.5478), 5],
  ['p7', 'Gus Lindqvist', 'gus@greenleaf.example', 'Analyst', 'c3', 'p6', 'Remote', 0],
];
// [id, name, status, budget, owner, lead, members, funding received, costs paid, start date, classification]
const pr1Costs = [money(18500, 'GBP', '2024-04-02'), money(9200, 'GBP', '2024-04-24')];
const projects = [
  ['pr1', 'Route Optimiser', 'active', 250000, 'c2', 'p4', ['p5', 'p2'], money(250000, 'GBP', '2024-01-15'), pr1Costs,
    '2024-01-15', 1],
  ['pr2', 'Demand Forecast', 'active', 120000, 'c1', 'p3', ['p2', 'p7'], money(120000, 'EUR', '2024-04-05'),
    [money(4300, 'EUR', '2024-04-15')], '2024-03-01', 2],
  ['pr3', 'Grid Balancing Study', 'planned', 80000.5, 'c3', 'p6', ['p7'], money(80000.5, 'GBP', '2024-04-18'), [],
    '2024-09-30', 3],
];
// [id, title, pages, about, authors, confidential, file, classification]
const documents = [
  ['d1', 'Optimiser design notes', 14, 'pr1', ['p4', 'p5'], false, doc('optimiser-notes.pdf', 'application/pdf', 48213), 0],
  ['d2', 'Forecast model card', 6, 'pr2', ['p3'], false, doc('model-card.md', 'text/markdown', 5120), 2],
  ['d3', 'Board briefing: grid study', 3, 'pr3', ['p6'], true, doc('grid-briefing.pdf', 'application/pdf', 90211), 4],
  ['d4', 'Retired draft', 2, 'pr2', ['p2'], false, doc('retired-draft.txt', 'text/plain', 812), 0],
];

const cold = [];
for (const [id, name, industry, founded, hq, level] of companies) {
  cold.push(...rowsOf('company', id, 1, [['name', 'text', 3, name], ['industry', 'text', 3, industry],
    ['founded', 'number', 0, founded], ['headquarters', 'location', 3, hq], cls(level)]));
}
for (const [id, name, email, role, company, boss, office, level] of people) {
  const leaves = [['name', 'text', 3, name], ['email', 'Email', 3, email], ['role', 'text', 3, role],
    ['works_for', 'company', 3, company], ['office', 'location', 3, office], cls(level)];
  if (boss) leaves.push(['reports_to', 'person_instance', 3, boss]);
  if (SSN[id]) leaves.push(['ssn', 'ssn', 3, sha256(SSN[id])]);
  cold.push(...rowsOf('person_instance', id, 1, leaves));
}
const warm = [];
for (const [id, name, status, budget, owner, lead, members, funds, costs, start, level] of projects) {
  warm.push(...rowsOf('project', id, 1, [['name', 'text', 3, name], ['status', 'text', 3, status],
    ['budget', 'number', 1, budget], ['owner', 'company', 3, owner], ['lead', 'person_instance', 3, lead],
    ['members', 'person_instance', 3, members], ['funding', 'InMoney', 3, funds], ['costs', 'OutMoney', 3, costs],
    ['start_date', 'Date', 3, start], cls(level)]));
}
for (const [id, title, pages, about, authors, confidential, file, level] of documents) {
  warm.push(...rowsOf('document', id, 1, [['title', 'text', 3, title], ['pages', 'number', 0, pages],
    ['about', 'project', 3, about], ['author', 'person_instance', 3, authors],
    ['confidential', 'flag', 2, confidential], ['file', 'document_file', 3, file], cls(level)]));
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
  ['funding', 'InMoney', { t: 3, v: money(265000, 'GBP', '2024-01-15') }],
  ...pr1Costs.map((v) => ['costs', 'OutMoney', { t: 3, v }]),
  ['start_date', 'Date', { t: 3, v: '2024-01-15' }],
  ['__flat___classification', 'classification', { t: 0, v: '1' }],
].map(([petiole, branch, value]) => ({ object_key: 'project', instance_id: 'pr1', version: 2, timestamp: ts,
  petiole_slot: petiole, of_branch: branch, value }));

// The second workspace: survey sites and the one visit that links them.
const fieldwork = [];
for (const [id, name, where, level] of [
  ['s1', 'North Quarry', loc('Quarry Lane, Buxton', 53.2587, -1.9110), 0],
  ['s2', 'River Gauge 7', loc('Weir Road, Matlock', 53.1380, -1.5550), 2],
  ['s3', 'Old Pump House', loc('Mill Street, Bakewell', 53.2130, -1.6760), 5],
]) {
  fieldwork.push(...rowsOf('site', id, 1, [['name', 'text', 3, name], ['location', 'location', 3, where], cls(level)]));
}
fieldwork.push(...rowsOf('visit', 'v1', 1, [['title', 'text', 3, 'Spring survey'], ['sites', 'site', 3, ['s1', 's2']],
  ['visited_on', 'Date', 3, '2024-04-12'], ['cost', 'OutMoney', 3, money(1840.25, 'GBP', '2024-04-12')], cls(1)]));
fieldwork.push(...rowsOf('site', 's4', 1, [['name', 'text', 3, 'Closed Adit'], ['__flat___isArchived', 'flag', 2, 'true']]));

// Agents the assistant offers.
const agents = [];
for (const [id, name, model, description, tools, level] of [
  ['a1', 'Research Assistant', 'gpt-4o-mini', 'Finds and summarises documents', ['search', 'read_document'], 0],
  ['a2', 'Data Analyst', 'claude-3-5-sonnet', 'Answers questions over the store', ['query', 'chart'], 2],
  ['a3', 'Clearance Auditor', 'gpt-4o', 'Reviews classified records', ['query'], 5],
]) {
  agents.push(...rowsOf('agent', id, 1, [['name', 'text', 3, name], ['model', 'model', 3, model],
    ['description', 'text', 3, description], ['tools', 'tool', 3, tools], cls(level)]));
}
agents.push(...rowsOf('agent', 'a4', 1, [['name', 'text', 3, 'Retired Helper'], ['__flat___isArchived', 'flag', 2, 'true']]));

// Users (staff id and clearance; S-1001 and S-1002 are the stand-in's sign-in accounts) and the
// protected texts behind the ssn hashes.
const auth = [];
for (const [id, staff, name, level] of [
  ['u0', 'S-1003', 'Guest Reader', 0], ['u1', 'S-1004', 'Chen Wei', 1], ['u2', 'S-1002', 'Ben Okafor', 2],
  ['u3', 'S-1005', 'Dana Ivers', 3], ['u4', 'S-1006', 'Emil Sorensen', 4], ['u5', 'S-1001', 'Ada Moreno', 5],
]) {
  auth.push(...rowsOf('user', id, 1, [['staff_id', 'text', 3, staff], ['name', 'text', 3, name],
    ['clearance_level', 'number', 0, level], cls(5)]));
}
for (const [person, text] of Object.entries(SSN)) {
  auth.push(...rowsOf('ssn_record', `ssn-${person}`, 1, [['hash', 'text', 3, sha256(text)], ['value', 'text', 3, text], cls(5)]));
}

// Outside APIs the agents may call.
const api = [];
for (const [id, name, base, kind, level] of [
  ['k1', 'Weather Service', 'https://weather.example/v2', 'api_key', 0],
  ['k2', 'Payments Gateway', 'https://payments.example/api', 'oauth2', 4],
]) {
  api.push(...rowsOf('api_connection', id, 1, [['name', 'text', 3, name], ['base_url', 'url', 3, base],
    ['auth_kind', 'text', 3, kind], cls(level)]));
}

// Pulse triggers: a nightly cron job and an order webhook (written last, so the
// times of the rows above stay as they were).
for (const [objectKey, id, leaves] of [
  ['cron_trigger', 'ct-digest', [['hasName', 'Nightly digest'], ['isEnabled', 'Enabled'],
    ['hasCronExpression', '0 0 2 * * *', 'CronExpression'], ['hasTimezone', 'UTC', 'Timezone'],
    ['hasLastStatus', 'succeeded'], ['runsExpression', ["print('digest')\nresult = 42", 'len(store)'], 'ZenthaExpression']]],
  ['webhook_trigger', 'wh-orders', [['hasName', 'Order hook'], ['isEnabled', 'Enabled'],
    ['hasRouteSlug', 'orders/new', 'WebhookRouteSlug'], ['hasMethod', 'POST'], ['hasAuthMode', 'hmac'],
    ['runsExpression', ['print(payload)'], 'ZenthaExpression']]],
]) {
  warm.push(...rowsOf(objectKey, id, 1, [...leaves.map(([slot, value, branch = 'text']) => [slot, branch, 3, value]),
    cls(0)]));
}

process.stdout.write(JSON.stringify({ files: [
  { path: 'fragments/default/part-0001.parquet', rows: cold },
  { path: 'fragments/default/part-0002.parquet', rows: warm },
  { path: 'ipc/default.arrow', format: 'ipc', rows: hot },
  { path: 'fragments/fieldwork/part-0001.parquet', rows: fieldwork },
  { path: 'fragments/agents/part-0001.parquet', rows: agents },
  { path: 'fragments/auth/part-0001.parquet', rows: auth },
  { path: 'fragments/api/part-0001.parquet', rows: api },
] }));

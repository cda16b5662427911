// The calendar's date rules west of UTC.
// A *.zone.test.ts file runs in a process of its own: a worker thread cannot change the zone.
const previousZone = process.env.TZ;
process.env.TZ = 'America/New_York';
import { afterAll } from 'vitest';
import { calendarCases } from './calendarCases';

// a worker that runs other files afterwards gets its zone back
afterAll(() => {
  if (previousZone === undefined) delete process.env.TZ;
  else process.env.TZ = previousZone;
});

calendarCases('America/New_York');

// The calendar's date rules east of UTC.
// A *.zone.test.ts file runs in a process of its own: a worker thread cannot change the zone.
const previousZone = process.env.TZ;
process.env.TZ = 'Asia/Tokyo';
import { afterAll } from 'vitest';
import { calendarCases } from './calendarCases';

// a worker that runs other files afterwards gets its zone back
afterAll(() => {
  if (previousZone === undefined) delete process.env.TZ;
  else process.env.TZ = previousZone;
});

calendarCases('Asia/Tokyo');

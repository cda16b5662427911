// The calendar's date rules west of UTC.
process.env.TZ = 'America/New_York';
import { calendarCases } from './calendarCases';

calendarCases('America/New_York');

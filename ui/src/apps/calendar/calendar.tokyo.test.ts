// The calendar's date rules east of UTC.
process.env.TZ = 'Asia/Tokyo';
import { calendarCases } from './calendarCases';

calendarCases('Asia/Tokyo');

// @vitest-environment jsdom
// The schedule and time editors: the cron reading table, value grammars of
// times, durations, dates and years, and the editors driven in the DOM.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { composeCron, cronFooter, describeCronSchedule, parseCron } from './cron';
import { CronField } from './CronField';
import { DateField, DateTimeField, DurationField, YearField } from './DateFields';
import type { FieldEditorProps, FieldLike } from './FieldFrame';
import { MaskedTimeInput, TimeField, TimeZoneField } from './TimeFields';
import {
  displayDateToStored, parseDateTime, parseDuration, parseTimeValue, setHalfDay, shortOffset, timeMode, userTimeZone,
  writeDateTime, writeDuration, writeTimeValue,
} from './timeValues';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('describeCronSchedule', () => {
  it.each([
    ['*/5 * * * *', 'custom schedule'],
    ['0 * * * *', 'runs at :00 every hour'],
    ['0 9 * * 1-5', 'runs at 9:00 AM Mon–Fri'],
    ['0 0 * * *', 'runs at 12:00 AM'],
    ['0 8 * * 1', 'runs at 8:00 AM on Mon'],
    ['0 0 1 * *', 'runs at 12:00 AM on the 1st'],
    ['* * * * *', 'runs every minute'],
    ['30 9-17 * * *', 'runs at :30 between 9:00 AM–5:00 PM'],
    ['0-30 9 * * *', 'runs every minute 0–30 of 9AM'],
    ['* 14 * * *', 'runs every minute of 2:00 PM'],
    ['15 * * * 0-6', 'runs at :15 every hour daily'],
    ['0 12 2 3 1-3', 'runs at 12:00 PM on Mon, Tue, Wed on the 2nd in Mar'],
    ['0 0 1-5 * *', 'runs at 12:00 AM on days 1,2,3,4,5'],
    ['0 12 * 1-12 *', 'runs at 12:00 PM all year'],
    ['0 0 * * 1,3', 'custom schedule'],
    ['5-1 * * * *', 'custom schedule'],
    ['0 0 * * 7', 'runs at 12:00 AM on Sun'],
    ['0 12 * * *', 'runs at 12:00 PM'],
    ['0 0 11,12 * *', 'custom schedule'],
    ['0 0 22 * *', 'runs at 12:00 AM on the 22nd'],
    ['0 0 13 * *', 'runs at 12:00 AM on the 13th'],
    ['0 0 * 2-3 *', 'runs at 12:00 AM in Feb, Mar'],
    ['0-1 1-2 * * *', 'custom schedule'],
    ['1-2 * * * *', 'custom schedule'],
  ])('%s → %s', (expr, footer) => {
    expect(cronFooter(expr)).toBe(footer);
  });

  it('reads a missing field as "*" and drops fields past the fifth', () => {
    expect(parseCron('0 9 * *')).toEqual(['0', '9', '*', '*', '*']);
    expect(parseCron('  0   9 * * 1 extra ')).toEqual(['0', '9', '*', '*', '1']);
    expect(composeCron(['0', ' ', '', '*', '1'])).toBe('0 * * * 1');
    expect(describeCronSchedule('')).toBe('every minute');
  });
});

describe('time values', () => {
  it.each([
    ['9.05 pm Europe/Paris', { time: '09:05', halfDay: 'PM', zone: 'Europe/Paris' }],
    ['21:30 UTC', { time: '21:30', halfDay: '', zone: 'UTC' }],
    ['7:15 GMT', { time: '07:15', halfDay: '', zone: 'GMT' }],
    ['America/Argentina/Buenos_Aires', { time: '', halfDay: '', zone: 'America/Argentina/Buenos_Aires' }],
    ['nonsense', { time: '', halfDay: '', zone: '' }],
  ])('%s reads as %o', (value, want) => {
    expect(parseTimeValue(value)).toEqual(want);
  });

  it('writes the present parts; twelve-hour mode adds AM to a bare time', () => {
    const twelve = timeMode({ name: 't', format: 'hh:mm am', target_leaf_type: 'Time' });
    expect(twelve).toEqual({ twelveHour: true, showZone: true });
    expect(writeTimeValue({ time: '09:05', halfDay: '', zone: 'Europe/Paris' }, twelve)).toBe('09:05 AM Europe/Paris');
    const plain = timeMode({ name: 't', format: 'HH:mm' });
    expect(writeTimeValue({ time: '09:05', halfDay: 'PM', zone: 'UTC' }, plain)).toBe('09:05');
    expect(timeMode({ name: 't', format: 'HH:mm tz' }).showZone).toBe(true);
    expect(timeMode({ name: 't', input_placeholder: '09:30 AM' }).twelveHour).toBe(true);
  });

  it.each([
    ['2h 90m', '3:30'],
    ['1500', '25:00'],
    ['0:75', '0:59'],
    ['90', '1:30'],
    ['1d 2h 5m', '26:05'],
    ['49:10', '49:10'],
    ['', ''],
    ['0', ''],
    ['soon', ''],
    ['-5', ''],
    ['12:3x', ''],
  ])('duration %s → %s', (input, want) => {
    expect(writeDuration(parseDuration(input))).toBe(want);
  });

  it.each([
    ['02/29/2024', '2024-02-29'],
    ['02/30/2024', null],
    ['13/01/2024', null],
    ['02/29/2023', null],
    ['12/31/0099', '0099-12-31'],
    ['__/__/____', ''],
    ['02/3_/____', null],
  ])('date entry %s writes %s', (entry, want) => {
    expect(displayDateToStored(entry)).toBe(want);
  });

  it.each([
    ['2024-05-06T00:10', { date: '2024-05-06', time: '12:10', halfDay: 'AM' }, '2024-05-06T00:10'],
    ['2024-05-06 12:45:33Z', { date: '2024-05-06', time: '12:45', halfDay: 'PM' }, '2024-05-06T12:45'],
    ['2024-05-06T23:59', { date: '2024-05-06', time: '11:59', halfDay: 'PM' }, '2024-05-06T23:59'],
    ['2024-05-06', { date: '2024-05-06', time: '', halfDay: 'AM' }, '2024-05-06'],
    ['garbage', { date: '', time: '', halfDay: 'AM' }, ''],
  ])('date-time %s', (value, parsed, written) => {
    expect(parseDateTime(value)).toEqual(parsed);
    expect(writeDateTime(parseDateTime(value))).toBe(written);
  });

  it('half-day words are replaced or appended; an empty value stays empty; unknown zones have no offset', () => {
    expect(setHalfDay('09:30 am', 'PM')).toBe('09:30 PM');
    expect(setHalfDay('09:30', 'AM')).toBe('09:30 AM');
    expect(setHalfDay('', 'PM')).toBe('');
    expect(shortOffset('Mars/Olympus_Mons')).toBe('');
    expect(shortOffset('UTC')).toMatch(/^GMT/);
  });
});

// ---- editors in the DOM -----------------------------------------------------------

function Harness({ Editor, field, initial, onWrite, disabled }: {
  Editor: (p: FieldEditorProps) => React.ReactNode; field: FieldLike; initial: string; onWrite?: (v: string) => void; disabled?: boolean;
}) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <Editor field={field} value={value} disabled={disabled} onChange={(v) => { onWrite?.(v); setValue(v); }} />
      <output data-testid="value">{value}</output>
    </>
  );
}

const shown = () => screen.getByTestId('value').textContent;
const typeInto = (el: HTMLElement, text: string) => fireEvent.input(el, { target: { value: text } });

describe('editors', () => {
  it('cron: a four-field value writes five; clearing a column writes "*"; presets write and show active', () => {
    render(<Harness Editor={CronField} field={{ name: 'c' }} initial="0 9 * *" />);
    const hour = screen.getByLabelText('hour');
    act(() => hour.focus());
    fireEvent.change(hour, { target: { value: '' } });
    act(() => hour.blur());
    expect(shown()).toBe('0 * * * *');
    expect(screen.getByText('runs at :00 every hour')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Every hour' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Workdays 9am' }));
    expect(shown()).toBe('0 9 * * 1-5');
    const dow = screen.getByLabelText('dow');
    act(() => dow.focus());
    fireEvent.change(dow, { target: { value: ' 1,3 ' } });
    fireEvent.keyDown(dow, { key: 'Enter' });
    expect(shown()).toBe('0 9 * * 1,3');
    expect(screen.getByText('custom schedule')).toBeTruthy();
  });

  it('duration: 90 minutes becomes 1:30; arrows step and commit; summary chip', () => {
    render(<Harness Editor={DurationField} field={{ name: 'd' }} initial="" />);
    const minutes = screen.getByLabelText('minutes');
    fireEvent.change(minutes, { target: { value: '90' } });
    fireEvent.blur(minutes);
    expect(shown()).toBe('1:30');
    expect(screen.getByText('1h 30m')).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText('days'), { key: 'ArrowUp' });
    expect(shown()).toBe('25:30');
    fireEvent.keyDown(screen.getByLabelText('hours'), { key: 'ArrowDown' });
    fireEvent.keyDown(screen.getByLabelText('hours'), { key: 'ArrowDown' });
    expect(shown()).toBe('24:30');
    expect(screen.getByText('1d 30m')).toBeTruthy();
  });

  it('date: a full real date is stored ISO; 02/30 writes nothing; leaving shows the stored date', () => {
    const writes: string[] = [];
    render(<Harness Editor={DateField} field={{ name: 'd' }} initial="2024-01-15" onWrite={(v) => writes.push(v)} />);
    const input = screen.getByLabelText('date') as HTMLInputElement;
    expect(input.value).toBe('01/15/2024');
    typeInto(input, '02/30/2024');
    expect(writes).toEqual([]);
    fireEvent.blur(input);
    expect(input.value).toBe('01/15/2024');
    typeInto(input, '03/04/2025');
    expect(shown()).toBe('2025-03-04');
  });

  it('date-time: a new date keeps the time; PM writes the 24-hour hour', () => {
    render(<Harness Editor={DateTimeField} field={{ name: 'dt' }} initial="2024-01-15T09:05" />);
    typeInto(screen.getByLabelText('date'), '02/01/2024');
    expect(shown()).toBe('2024-02-01T09:05');
    fireEvent.click(screen.getByRole('button', { name: 'PM' }));
    expect(shown()).toBe('2024-02-01T21:05');
    typeInto(screen.getByLabelText('time'), '');
    expect(shown()).toBe('2024-02-01');
  });

  it('time: 9.05 pm Europe/Paris reads in twelve-hour mode, PM again keeps it; a full entry writes', () => {
    const field = { name: 't', target_leaf_type: 'Time', format: 'hh:mm am/pm' };
    render(<Harness Editor={TimeField} field={field} initial="9.05 pm Europe/Paris" />);
    expect((screen.getByLabelText('time') as HTMLInputElement).value).toBe('09:05');
    expect(screen.getByRole('button', { name: 'PM' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'PM' }));
    expect(shown()).toBe('09:05 PM Europe/Paris');
    typeInto(screen.getByLabelText('time'), '11:45');
    expect(shown()).toBe('11:45 PM Europe/Paris');
    expect(screen.getByRole('button', { name: 'Paris' }).getAttribute('title')).toBe('Europe/Paris');
  });

  it('time: an empty value with a zone part gets the user zone 250 ms after the last change', () => {
    vi.useFakeTimers();
    render(<Harness Editor={TimeField} field={{ name: 't', target_leaf_type: 'Time' }} initial="" />);
    act(() => vi.advanceTimersByTime(240));
    expect(shown()).toBe('');
    act(() => vi.advanceTimersByTime(20));
    expect(shown()).toBe(userTimeZone());
  });

  it('time zone list: filter, "No matching zones", choosing writes and closes', () => {
    render(<Harness Editor={TimeField} field={{ name: 't', target_leaf_type: 'Time' }} initial="10:00 UTC" />);
    fireEvent.click(screen.getByRole('button', { name: 'UTC' }));
    const filter = screen.getByPlaceholderText('Filter timezones…');
    fireEvent.change(filter, { target: { value: 'zzzz' } });
    expect(screen.getByText('No matching zones')).toBeTruthy();
    fireEvent.change(filter, { target: { value: 'tokyo' } });
    fireEvent.click(screen.getByRole('option', { name: /Asia\/Tokyo/ }));
    expect(shown()).toBe('10:00 Asia/Tokyo');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('time zone editor: a blank value gets the user zone at once; an unknown zone shows "—"', () => {
    render(<Harness Editor={TimeZoneField} field={{ name: 'z' }} initial="" />);
    expect(shown()).toBe(userTimeZone());
    cleanup();
    render(<Harness Editor={TimeZoneField} field={{ name: 'z' }} initial="Mars/Base" />);
    expect(screen.getByText('—')).toBeTruthy();
    cleanup();
    const writes: string[] = [];
    render(<Harness Editor={TimeZoneField} field={{ name: 'z' }} initial="" disabled onWrite={(v) => writes.push(v)} />);
    expect(writes).toEqual([]);
  });

  it('year: −1 and +1 step from the value or this year, clamped; the year button writes this year', () => {
    const thisYear = new Date().getFullYear();
    render(<Harness Editor={YearField} field={{ name: 'y' }} initial="" />);
    fireEvent.click(screen.getByRole('button', { name: '+1' }));
    expect(shown()).toBe(String(thisYear + 1));
    fireEvent.click(screen.getByRole('button', { name: String(thisYear) }));
    expect(shown()).toBe(String(thisYear));
    cleanup();
    render(<Harness Editor={YearField} field={{ name: 'y' }} initial="9999" />);
    fireEvent.click(screen.getByRole('button', { name: '+1' }));
    expect(shown()).toBe('9999');
  });

  it('masked time input: AM/PM buttons replace or append the half-day; 24-hour text is kept as typed', () => {
    function Host({ format }: { format?: string }) {
      const [v, setV] = useState('');
      return (
        <>
          <MaskedTimeInput value={v} onChange={setV} format={format} />
          <output data-testid="value">{v}</output>
        </>
      );
    }
    render(<Host format="hh:mm am/pm" />);
    fireEvent.click(screen.getByRole('button', { name: 'PM' }));
    expect(shown()).toBe('');
    typeInto(screen.getByLabelText('time'), '09:30 am');
    expect(shown()).toBe('09:30 AM');
    fireEvent.click(screen.getByRole('button', { name: 'PM' }));
    expect(shown()).toBe('09:30 PM');
    cleanup();
    render(<Host />);
    expect(screen.queryByRole('button', { name: 'PM' })).toBeNull();
    typeInto(screen.getByLabelText('time'), '23:59');
    expect(shown()).toBe('23:59');
    typeInto(screen.getByLabelText('time'), '24:00');
    expect(shown()).not.toBe('24:00');
  });
});

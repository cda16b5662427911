// @vitest-environment jsdom
// Location values: coordinates in every written form, value texts, the dialog's
// mode and confirmed record, then the suggestion input and the confirmation
// dialog against a loopback places service.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { arrives, startHeldPeer, type Answer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { confirmedRecord, dialogMode, locationText, normaliseLocationValue, parseLocationCoordinates } from './location';
import { choiceLine } from '../state/choice';
import { ChoiceSupersededError, runInScope } from '../state/sessionScope';
import { CONFIRM_LOCATION_EVENT, LocationField } from './LocationField';
import { MAP_TILE_URL_KEY } from './mapTiles';

describe('parseLocationCoordinates', () => {
  const near = (a: number, b: number) => Math.abs(a - b) < 1e-6;
  it.each([
    ['48.8566, 2.3522', 48.8566, 2.3522],
    ['48.8566;2.3522', 48.8566, 2.3522],
    ['48.8566 2.3522', 48.8566, 2.3522],
    ['  -33.9 , 151.2 ', -33.9, 151.2],
    ['40°26′46″N 79°58′56″W', 40 + 26 / 60 + 46 / 3600, -(79 + 58 / 60 + 56 / 3600)],
    ["40d 26' 46\" n, 79 deg 58 min 56.5 sec w", 40 + 26 / 60 + 46 / 3600, -(79 + 58 / 60 + 56.5 / 3600)],
    ['33°52′S 151°12′E', -(33 + 52 / 60), 151.2],
    ['51N 0W', 51, 0],
  ])('%s holds coordinates', (input, lat, lng) => {
    const c = parseLocationCoordinates(input);
    expect(c).not.toBeNull();
    expect(near(c!.lat, lat) && near(c!.lng, lng)).toBe(true);
  });

  it.each(['', '95, 10', '10, 190', 'Paris, France', '12 Main Street', '40°26′46″N', '95N 10E', '0x10, 5', '1,'])('%s holds none', (input) => {
    expect(parseLocationCoordinates(input)).toBeNull();
  });
});

describe('location values', () => {
  it.each([
    ['text', 'Main St', 'Main St', 'Main St'],
    ['number', 5, '5', '5'],
    ['coordinates record with query', { provider: 'coordinates', query: ' 1,2 ', lat: 1, lng: 2 }, '1,2', ' 1,2 '],
    ['coordinates record without query', { provider: 'coordinates', lat: 1, lng: 2 }, '1,2', '1, 2'],
    ['address record', { formatted_address: '1 Main St', query: 'main' }, '1 Main St', '1 Main St'],
    ['query only', { query: 'main' }, 'main', 'main'],
    ['point only', { lat: 1, lng: 2 }, '1,2', '1, 2'],
    ['other record', { a: 1 }, '{"a":1}', '{"a":1}'],
  ])('%s', (_n, value, input, dialog) => {
    expect(locationText(value, 'input')).toBe(input);
    expect(locationText(value, 'dialog')).toBe(dialog);
  });

  it('a record with a place_id is in address mode even with lat and lng; confirming coordinates marks provider and verified', () => {
    expect(dialogMode({ place_id: 'p', lat: 1, lng: 2 })).toEqual({ mode: 'address' });
    expect(dialogMode({ lat: 1, lng: 2, query: '1, 2' })).toEqual({ mode: 'coordinates', point: { lat: 1, lng: 2 } });
    expect(dialogMode({ lat: 1, lng: 2, query: 'home' })).toEqual({ mode: 'address' });
    const now = new Date('2026-01-02T03:04:05Z');
    const mode = dialogMode(' 48.8566, 2.3522 ');
    expect(confirmedRecord({ formatted_address: 'Paris', verified: false }, mode, ' 48.8566, 2.3522 ', now)).toEqual({
      formatted_address: 'Paris', verified: true, provider: 'coordinates', lat: 48.8566, lng: 2.3522, query: '48.8566, 2.3522',
      user_confirmed: true, confirmed_at: '2026-01-02T03:04:05.000Z',
    });
    expect(confirmedRecord({ formatted_address: 'X', verified: false, provider: 'places' }, { mode: 'address' }, 'x', now))
      .toEqual({ formatted_address: 'X', verified: false, provider: 'places', user_confirmed: true, confirmed_at: '2026-01-02T03:04:05.000Z' });
  });
});

// ---- against a loopback places service -------------------------------------------------

let server: HeldPeer;
let placesOk = true;
let normaliseOk = true;
const calls = (path: string) => server.arrived.filter((r: ArrivedRequest) => r.path === path);

beforeAll(async () => {
  server = await startHeldPeer((req): Answer => {
    const body = req.body ? JSON.parse(req.body) : {};
    if (req.path === '/api/apps/maps/places/autocomplete') {
      if (!placesOk) return [200, { ok: false, error_message: 'Quota exceeded' }];
      return [200, { ok: true, predictions: [{ place_id: 'p1', description: `${body.input} Street, Springfield`, types: ['route'] }] }];
    }
    if (req.path === '/api/apps/maps/normalize') {
      if (!normaliseOk) return [200, { ok: false }];
      const v = body.value;
      if (v && typeof v === 'object' && typeof v.lat === 'number') {
        return [200, { ok: true, location: { lat: v.lat, lng: v.lng, formatted_address: 'Near the point', verified: false, provider: 'reverse' } }];
      }
      return [200, { ok: true, location: { formatted_address: '1 Resolved Way', lat: 10, lng: 20, verified: true, provider: 'places' } }];
    }
    if (req.path.startsWith('/tiles/')) {
      return {
        rest(res) {
          res.statusCode = 204;
          res.end();
        },
      };
    }
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${server.origin}/api`);
  localStorage.setItem(MAP_TILE_URL_KEY, `${server.origin}/tiles/{z}/{x}/{y}.png`);
});
afterAll(async () => {
  await server.close();
});
afterEach(() => {
  cleanup();
  server.stopHolding();
  server.release();
  server.arrived.length = 0;
  placesOk = true;
  normaliseOk = true;
});

function Host({ initial = '' as unknown, isMulti = false, index = 0 }) {
  const [value, setValue] = useState<unknown>(initial);
  return (
    <>
      <LocationField field={{ name: 'hasLocation', display_name: 'Location' }} value={value} onChange={setValue} isMulti={isMulti} index={index} />
      <output data-testid="value">{JSON.stringify(value)}</output>
    </>
  );
}
const valueNow = () => JSON.parse(screen.getByTestId('value').textContent || 'null');

describe('location field', () => {
  it('"ab" asks nothing; "abcde" asks once after the typing stops; choosing opens the dialog', async () => {
    render(<Host />);
    const input = screen.getByLabelText('Location');
    fireEvent.change(input, { target: { value: 'ab' } });
    fireEvent.change(input, { target: { value: 'abc' } });
    fireEvent.change(input, { target: { value: 'abcd' } });
    fireEvent.change(input, { target: { value: 'abcde' } });
    await screen.findByRole('option', { name: 'abcde Street, Springfield' }, { timeout: 10_000 });
    expect(calls('/api/apps/maps/places/autocomplete').map((r) => JSON.parse(r.body))).toEqual([{ input: 'abcde' }]);
    expect(valueNow()).toBe('abcde');
    fireEvent.click(screen.getByRole('option', { name: 'abcde Street, Springfield' }));
    expect(valueNow()).toMatchObject({ place_id: 'p1', formatted_address: 'abcde Street, Springfield' });
    await screen.findByRole('dialog', {}, { timeout: 10_000 });
    await screen.findByText('1 Resolved Way', { selector: 'span' }, { timeout: 10_000 });
    expect(screen.getByText('Verified · places')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Use this address' }));
    expect(valueNow()).toMatchObject({ formatted_address: '1 Resolved Way', user_confirmed: true, verified: true });
    expect(typeof valueNow().confirmed_at).toBe('string');
  });

  it('a DMS text offers a coordinates row; confirming writes provider "coordinates", verified and user_confirmed', async () => {
    render(<Host />);
    fireEvent.change(screen.getByLabelText('Location'), { target: { value: '40°26′46″N 79°58′56″W' } });
    const row = await screen.findByRole('option', { name: /^Use coordinates: 40\.44/ });
    await screen.findByRole('option', { name: 'Resolved: Near the point' }, { timeout: 10_000 });
    expect(calls('/api/apps/maps/places/autocomplete')).toHaveLength(0);
    fireEvent.click(row);
    const dialog = await screen.findByRole('dialog');
    const confirm = await screen.findByRole('button', { name: 'Use these coordinates' });
    await waitFor(() => expect((confirm as HTMLButtonElement).disabled).toBe(false), { timeout: 10_000 });
    expect(dialog.textContent).toContain('Verified · coordinates');
    fireEvent.click(confirm);
    expect(valueNow()).toMatchObject({ provider: 'coordinates', verified: true, user_confirmed: true, query: '40°26′46″N 79°58′56″W' });
    expect(valueNow().lng).toBeLessThan(0);
  });

  it('places answering ok false show the error; a failing normalisation keeps confirm disabled', async () => {
    placesOk = false;
    render(<Host />);
    fireEvent.change(screen.getByLabelText('Location'), { target: { value: 'Main' } });
    await screen.findByText('Quota exceeded', {}, { timeout: 10_000 });
    expect(valueNow()).toBe('Main');
    normaliseOk = false;
    act(() => { window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: { fieldName: 'hasLocation', index: 0, isMulti: false } })); });
    await screen.findByText('Normalize failed', {}, { timeout: 10_000 });
    expect((screen.getByRole('button', { name: 'Use this address' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(valueNow()).toBe('Main');
  });

  it('a search typed since wins: the older one, answered late, is aborted and its places never listed', async () => {
    render(<Host />);
    const input = screen.getByLabelText('Location');
    const aborted = server.aborted.length;
    server.hold((req) => req.path === '/api/apps/maps/places/autocomplete' && req.body.includes('"abcde"'));
    fireEvent.change(input, { target: { value: 'abcde' } });
    await server.heldBack();
    fireEvent.change(input, { target: { value: 'fghij' } });
    await screen.findByRole('option', { name: 'fghij Street, Springfield' }, { timeout: 10_000 });
    await server.abortedCount(aborted + 1);
    expect(screen.queryByRole('option', { name: 'abcde Street, Springfield' })).toBeNull();
  });

  it('the confirm event opens only the named field and slot, and only for a non-empty value', async () => {
    render(<Host initial="" />);
    act(() => { window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: { fieldName: 'hasLocation', index: 0 } })); });
    act(() => { window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: { fieldName: 'other', index: 0 } })); });
    expect(screen.queryByRole('dialog')).toBeNull();
    cleanup();
    render(<Host initial={{ place_id: 'x', lat: 1, lng: 2, formatted_address: 'Somewhere' }} isMulti index={1} />);
    act(() => { window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: { fieldName: 'hasLocation', index: 0, isMulti: true } })); });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => { window.dispatchEvent(new CustomEvent(CONFIRM_LOCATION_EVENT, { detail: { fieldName: 'hasLocation', index: 1, isMulti: true } })); });
    expect(await screen.findByRole('dialog')).toBeTruthy();
    expect(screen.getByText('Original: Somewhere')).toBeTruthy();
  });
});

describe('normaliseLocationValue', () => {
  it('a normalisation whose choice a newer one replaced ends as that, not as "Normalize failed"', async () => {
    const line = choiceLine({ store: false });
    const answer = runInScope(line.begin(), () => normaliseLocationValue('1 Main St'));
    line.begin();
    await expect(arrives(answer, 'the end of the superseded normalisation')).rejects.toBeInstanceOf(ChoiceSupersededError);
    // the same value, asked for the newest choice, is normalised
    await expect(arrives(runInScope(line.standingOrBegin(), () => normaliseLocationValue('1 Main St')), 'the normalisation asked for the newest choice')).resolves.toMatchObject({ formatted_address: '1 Resolved Way' });
  });
});

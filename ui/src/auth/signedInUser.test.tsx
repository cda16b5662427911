// @vitest-environment jsdom
// Who is signed in: the staff id the backend answers, not the text as typed.
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { answeredStaffId, apiRequest, clearAuthSession, getStaffId, setApiBaseUrl, type LoginAnswer } from '../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { AuthProvider, useAuth } from './AuthProvider';
import { SignInScreen } from './SignInScreen';

configure({ asyncUtilTimeout: 10_000 });

describe('the signed-in staff id', () => {
  it.each<[string, LoginAnswer, string, string]>([
    ['the backend\'s, whatever was typed', { access_token: 't', staff_id: 'S-1001' }, ' S-1001 ', 'S-1001'],
    ['the backend\'s spelling', { access_token: 't', staff_id: 'S-1001' }, 's-1001', 'S-1001'],
    ['the backend\'s, trimmed', { access_token: 't', staff_id: ' S-1001\n' }, 'x', 'S-1001'],
    ['the typed text, trimmed, when the backend names none', { access_token: 't' }, '  ann\t', 'ann'],
    ['the typed text when the backend answers an empty one', { access_token: 't', staff_id: '  ' }, ' ann ', 'ann'],
    ['the typed text when the backend answers no text', { access_token: 't', staff_id: 1001 }, 'ann ', 'ann'],
  ])('is %s', (_name, answer, typed, want) => {
    expect(answeredStaffId(answer, typed)).toBe(want);
  });
});

describe('signing in with blanks about the staff id', () => {
  let peer: LoopbackServer;

  beforeEach(async () => {
    localStorage.clear();
    clearAuthSession();
    // answers as the backend does: it reads the staff id without its blanks and names it
    peer = await startLoopbackServer((req, res) => {
      const path = req.path.split('?')[0];
      if (path === '/api/auth/login') {
        const staffId = (JSON.parse(req.body) as { staffId: string }).staffId.trim();
        return sendJson(res, 200, { access_token: `token-of-${staffId}`, token_type: 'bearer', staff_id: staffId });
      }
      sendJson(res, 200, {});
    });
    setApiBaseUrl(`${peer.origin}/api`);
  });

  afterEach(async () => {
    cleanup();
    clearAuthSession();
    await peer.close();
  });

  function Root() {
    const auth = useAuth();
    return auth.token ? <span data-testid="staff-id">{auth.staffId}</span> : <SignInScreen onSignedIn={auth.login} />;
  }

  it('the page, the stored session and every later request name the user as the backend does', async () => {
    render(<AuthProvider><Root /></AuthProvider>);
    fireEvent.change(await screen.findByPlaceholderText('e.g. my.username'), { target: { value: ' S-1001 ' } });
    fireEvent.change(screen.getByPlaceholderText('••••••••'), { target: { value: 'corvane-demo' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(screen.getByTestId('staff-id').textContent).toBe('S-1001'));
    expect(getStaffId()).toBe('S-1001');
    expect(localStorage.getItem('authStaffId')).toBe('S-1001');
    await apiRequest('/next');
    expect(peer.arrived.find((r) => r.path === '/api/next')?.headers['x-staff-id']).toBe('S-1001');
  });
});

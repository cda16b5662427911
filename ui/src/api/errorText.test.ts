import { describe, expect, it } from 'vitest';
import { backendErrorText, errorText } from './errorText';
import { ApiError } from './requestLayer';

describe('backendErrorText', () => {
  const cases: [unknown, number, string][] = [
    [{ detail: 'Invalid credentials' }, 401, 'Invalid credentials'],
    [{ detail: [{ loc: ['body'], msg: 'field required' }, { msg: 'too short' }] }, 422, 'field required; too short'],
    [{ detail: { msg: 'nested' } }, 400, 'nested'],
    [{ detail: { code: 7 } }, 400, '{"code":7}'],
    [{ message: 'from message' }, 500, 'from message'],
    [{ detail: '', message: 'm' }, 500, 'm'],
    [{ other: 1 }, 503, 'HTTP 503'],
    [null, 502, 'HTTP 502'],
    [['a'], 500, 'HTTP 500'],
  ];
  for (const [body, status, want] of cases) {
    it(`${JSON.stringify(body)} → ${want}`, () => expect(backendErrorText(body, status)).toBe(want));
  }
});

describe('errorText', () => {
  it('reads request-layer errors, other errors and plain texts', () => {
    expect(errorText(new ApiError(422, '{"detail":[{"msg":"bad"}]}'))).toBe('bad');
    expect(errorText(new ApiError(502, 'corvaned proxy error: refused'))).toBe('502 corvaned proxy error: refused');
    expect(errorText(new ApiError(500, ''))).toBe('HTTP 500');
    expect(errorText(new TypeError('Failed to fetch'))).toBe('Failed to fetch');
    expect(errorText('Command x not allowed by ACL')).toBe('Command x not allowed by ACL');
    expect(errorText(undefined, 'Failed to send feedback')).toBe('Failed to send feedback');
  });
});

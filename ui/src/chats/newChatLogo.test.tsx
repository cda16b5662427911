// @vitest-environment jsdom
// The new-chat screen stands the product's logo, the one the sign-in and
// loading screens draw, in grey above its composer.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { NewChatScreen } from './NewChatScreen';

afterEach(cleanup);

describe('the new-chat screen', () => {
  it('draws the shared logo in grey, centred above the composer', () => {
    render(<NewChatScreen agents={[{ agent_id: 'ada', display_name: 'Ada', role: '', is_system: false }]} onCreated={() => undefined} />);
    const screenEl = screen.getByTestId('new-chat');
    const logo = screenEl.querySelector('svg.corvane-logo');
    expect(logo).not.toBeNull();
    const row = logo!.parentElement as HTMLElement;
    expect({ color: row.style.color, justify: row.style.justifyContent, display: row.style.display })
      .toEqual({ color: 'var(--text-secondary)', justify: 'center', display: 'flex' });
    // above the composer, and no stand-in glyph left beside it
    const composer = screen.getByRole('textbox');
    expect(row.compareDocumentPosition(composer) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(screenEl.textContent).not.toContain('◆');
  });
});

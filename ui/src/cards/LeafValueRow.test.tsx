// @vitest-environment jsdom
// Leaf rows, document cards, the card's edit mode and footer texts in the DOM:
// hyperlinks open through the page's opener and only for allowed addresses,
// money and locations read by the display rules, documents count their files.
import { cleanup, configure, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import type { FormSpec } from '../forms/formSpec';
import { startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { DocumentList } from './DocumentList';
import { footerTime, InstanceCard, predecessorText } from './InstanceCard';
import { LeafValueRow } from './LeafValueRow';

// The machine may be busy: waits are generous, never a speed goal.
configure({ asyncUtilTimeout: 20_000 });

// Form look-ups of the cards go to a backend that knows no forms.
let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer((_req, res) => {
    res.statusCode = 404;
    res.end('{"detail":"Not Found"}');
  });
  setApiBaseUrl(`${server.origin}/api`);
});
afterAll(() => server.close());
beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('LeafValueRow', () => {
  it.each([
    ['example.com/docs/a', 'https://example.com/docs/a'],
    ['https://example.org/x', 'https://example.org/x'],
  ])('hyperlink %j opens %j through the opener', (value, want) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { container } = render(<LeafValueRow petioleName="site" value={value} ofBranch="Hyperlink" />);
    const link = container.querySelector('a')!;
    expect(link.getAttribute('href')).toBe(want);
    fireEvent.click(link);
    expect(open).toHaveBeenCalledWith(want, '_blank', 'noopener,noreferrer');
  });

  it.each(['javascript:alert(1)', 'data:text/html,<b>x</b>', 'file:///etc/passwd', 'see example.com today'])(
    'hyperlink %j is no link and opens nothing', (value) => {
      const open = vi.spyOn(window, 'open').mockReturnValue(null);
      const onClick = vi.fn();
      const { container } = render(<LeafValueRow petioleName="site" value={value} ofBranch="hyperlink" onClick={onClick} />);
      expect(container.querySelector('a')).toBeNull();
      fireEvent.doubleClick(screen.getByTestId('leaf-value'));
      expect(open).not.toHaveBeenCalled();
      expect(onClick).toHaveBeenCalledWith('hyperlink', value);
    });

  it('shows money and location forms and hands the location label to a double click', () => {
    const onClick = vi.fn();
    render(<>
      <LeafValueRow petioleName="amount" value="GBP 1234.5" ofBranch="MoneyValue" />
      <LeafValueRow petioleName="where" value={JSON.stringify({ lat: 1, lng: 2, query: 'the depot' })} ofBranch="location" onClick={onClick} />
    </>);
    const [money, place] = screen.getAllByTestId('leaf-value');
    expect(money.textContent).toBe('GBP 1,234.50');
    expect(place.textContent).toBe('the depot');
    fireEvent.doubleClick(place);
    expect(onClick).toHaveBeenCalledWith('location', 'the depot');
  });

  it('offers "OPEN" for document leaves', () => {
    const onOpen = vi.fn();
    render(<LeafValueRow petioleName="file" value="vault/a.pdf" ofBranch="Document" onOpenDocument={onOpen} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open Document' }));
    expect(onOpen).toHaveBeenCalledWith('vault/a.pdf');
  });
});

describe('DocumentList', () => {
  it('counts its files, labels them by extension and highlights the subject', () => {
    const { container } = render(
      <DocumentList displayName="Files" storedNames={['vault/Notes.MD', 'x/archive.tar', 'README', '.env']} highlightSubjectId="x/ARCHIVE.tar" onOpen={() => undefined} />,
    );
    expect(container.querySelector('.document-list-header')?.textContent).toContain('4 files');
    expect([...container.querySelectorAll('.document-type')].map((e) => e.textContent)).toEqual(['MD', 'TAR', 'FILE', 'FILE']);
    expect([...container.querySelectorAll('.document-name')].map((e) => e.textContent)).toEqual(['Notes.MD', 'archive.tar', 'README', '.env']);
    expect(container.querySelector('[data-highlighted="true"]')?.getAttribute('data-stored-name')).toBe('x/archive.tar');
    cleanup();
    expect(render(<DocumentList displayName="Files" storedNames={[]} />).container.innerHTML).toBe('');
  });
});

describe('InstanceCard edit mode and footer', () => {
  const spec: FormSpec = {
    type: 'Memo', title: 'Memo', instanceType: 'Memo',
    fields: [
      { name: 'status', ofBranch: 'text', petiole: 'text', display_name: 'Status', required: false, type: 'text', kind: 'leaf_type', enum_options: ['open', 'closed'], auto_gen: false, is_id_leaf: false },
      { name: 'owner', ofBranch: 'person', petiole: 'person', display_name: 'Owner', required: false, type: 'text', kind: 'object', id_of_instance_type: 'Person', auto_gen: false, is_id_leaf: false },
      { name: 'query_text', ofBranch: 'text', petiole: 'text', display_name: 'Query', required: false, type: 'text', kind: 'unknown', auto_gen: false, is_id_leaf: false },
      { name: 'tags', ofBranch: 'text', petiole: 'text', display_name: 'Tags', cardinality: 'many', required: false, type: 'text', kind: 'unknown', auto_gen: false, is_id_leaf: false },
    ],
  };

  it('renders one editor per field: choices, a text area, and one input per value with remove and add', () => {
    const onEditChange = vi.fn();
    const onEditAddValue = vi.fn();
    const onEditRemoveValue = vi.fn();
    render(<InstanceCard
      instance={{ instanceType: 'Memo', instanceId: 'm1', leafValues: {} }} idx={0} isExpanded editMode onToggle={() => undefined}
      formSpec={spec} editValues={{ status: 'open', owner: '', query_text: 'a\nb\nc\nd', tags: ['x', 'y'] }}
      instanceIdsMap={{ Person: { ids: ['p1', 'p2'] } }} savingEdit
      onEditChange={onEditChange} onEditAddValue={onEditAddValue} onEditRemoveValue={onEditRemoveValue}
    />);
    const owner = screen.getByRole('combobox', { name: 'Owner' });
    expect([...owner.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Select...', 'p1', 'p2']);
    expect((screen.getByRole('textbox', { name: 'Query' }) as HTMLTextAreaElement).rows).toBe(4);
    fireEvent.change(screen.getAllByRole('textbox', { name: 'Tags' })[1], { target: { value: 'z' } });
    expect(onEditChange).toHaveBeenCalledWith('tags', 'z', 1);
    fireEvent.click(screen.getByRole('button', { name: 'Remove tags 1' }));
    expect(onEditRemoveValue).toHaveBeenCalledWith('tags', 0);
    fireEvent.click(screen.getByRole('button', { name: '+ Add' }));
    expect(onEditAddValue).toHaveBeenCalledWith('tags');
    expect((screen.getByRole('button', { name: 'Saving...' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['Person-p1', 'Person:p1'],
    ['role = CEO', 'role = CEO'],
    [`office = ${JSON.stringify({ lat: 1, lng: 2, formatted_address: 'Dock 4', query: 'HQ' })}`, 'office = HQ'],
    ['plain text', 'plain text'],
  ])('predecessor %j reads %j', (raw, want) => expect(predecessorText(raw)).toBe(want));

  it('the footer time is the raw text when it is no date, and the version v1 when it is no number', () => {
    expect(footerTime('soon')).toBe('soon');
    render(<InstanceCard instance={{ instanceType: 'Memo', instanceId: 'm2', leafValues: {}, version: 'x', createdAt: 'soon' }}
      idx={0} isExpanded={false} onToggle={() => undefined} level={2} />);
    expect(screen.getByText('Created at soon')).toBeTruthy();
    expect(screen.getByText('LVL 2').getAttribute('title')).toBe('Traversal Depth: 2');
    expect(screen.getByRole('button', { name: 'v1' })).toBeTruthy();
  });
});

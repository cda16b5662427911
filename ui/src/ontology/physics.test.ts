import { describe, expect, it, vi } from 'vitest';
import { createPhysicsHandler, initialNodes, linkPositions, type PhysicsOut } from './physics';

describe('force layout: start data', () => {
  it('keeps given positions and draws the missing ones inside the area', () => {
    const rolls = [0.25, 0.5, 0.75];
    const nodes = initialNodes({
      width: 400, height: 200,
      nodes: [{ id: 'a', x: 7, y: -3, extra: 1 }, { id: 'b' }, { id: 'c', x: 10 }],
    }, () => rolls.shift()!);
    expect(nodes.map((n) => [n.id, n.x, n.y])).toEqual([['a', 7, -3], ['b', 100, 100], ['c', 10, 150]]);
    expect(nodes[0]).toMatchObject({ extra: 1 });
  });

  it.each([
    ['known ends', [['a', 'b'], ['b', 'c']], [[0, 1], [1, 2]]],
    ['an unknown source attaches to the first node', [['zz', 'c']], [[0, 2]]],
    ['an unknown end facing the first node is dropped', [['zz', 'a'], ['a', 'yy']], []],
    ['self links are dropped', [['b', 'b']], []],
  ])('links: %s', (_name, links, expected) => {
    const nodes = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    expect(linkPositions(nodes, (links as string[][]).map(([source, target]) => ({ source, target })))).toEqual(expected);
  });
});

function run(start: unknown) {
  const got: PhysicsOut[] = [];
  let transfers = 0;
  return new Promise<{ got: PhysicsOut[]; transfers: number }>((resolve) => {
    const handle = createPhysicsHandler((m, t) => {
      got.push(m);
      transfers += t.length === 1 && t[0] === m.positions.buffer ? 1 : 0;
      if (m.type === 'end') resolve({ got, transfers });
    });
    handle({ type: 'bogus' });
    handle(start);
  });
}

describe('force layout: the run', () => {
  it('a graph without links settles and ends; every message carries its own buffer of 2 × n floats', async () => {
    const { got, transfers } = await run({ type: 'start', nodes: [{ id: 'a' }, { id: 'b' }, { id: 'c' }], links: [], width: 300, height: 300 });
    expect(got.at(-1)!.type).toBe('end');
    expect(got.slice(0, -1).every((m) => m.type === 'tick')).toBe(true);
    // alpha 1 decays to below 0.001 in about 300 ticks
    expect(got.length).toBeGreaterThan(250);
    expect(got.length).toBeLessThan(350);
    expect(transfers).toBe(got.length);
    expect(new Set(got.map((m) => m.positions.buffer)).size).toBe(got.length);
    for (const m of got) expect(m.positions).toHaveLength(6);
    expect([...got.at(-1)!.positions].every(Number.isFinite)).toBe(true);
  }, 60_000);

  it('"stop" during a run posts nothing more, and no "end"', () => {
    // the simulation's timer runs on a clock the test moves
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    try {
      const got: PhysicsOut[] = [];
      const handle = createPhysicsHandler((m) => {
        got.push(m);
        if (got.length === 3) handle({ type: 'stop' });
      });
      handle({ type: 'start', nodes: [{ id: 'a' }, { id: 'b' }], links: [{ source: 'a', target: 'b' }], width: 100, height: 100 });
      // far longer than a whole run takes (about 300 frames): a timer still running would post again, and end
      vi.advanceTimersByTime(60_000);
      expect(got.map((m) => m.type)).toEqual(['tick', 'tick', 'tick']);
    } finally {
      vi.useRealTimers();
    }
  });
});

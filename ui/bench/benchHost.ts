// What a bench page hands its runner: the functions the runner calls in the
// page, set on the window (the runner declares their types), and then the
// ready flag the runner waits for.
export function exposeBench(readyFlag: string, calls: Record<string, unknown>): void {
  Object.assign(window, calls);
  (window as unknown as Record<string, unknown>)[readyFlag] = true;
}

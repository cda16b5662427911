// Module worker: lays a graph out with a force simulation and streams the
// positions back after every tick, each in a buffer of its own that moves
// to the page instead of being copied.
import { createPhysicsHandler, type PhysicsOut } from './physics';

const scope = self as unknown as {
  postMessage(message: PhysicsOut, transfer: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
};

const handle = createPhysicsHandler((message, transfer) => scope.postMessage(message, transfer));
scope.addEventListener('message', (event) => handle(event.data));

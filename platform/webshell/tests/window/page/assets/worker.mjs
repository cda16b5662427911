// A module worker: proves module workers load from the app scheme.
import { double } from './lib.mjs';
self.onmessage = (e) => self.postMessage(double(e.data));

// States of the Agents app, Lab, Pulse and Monetary the look check opens so
// that it reads the colours they show only then.
import type { PopUp } from './lookSteps';

export const AGENT_LOOK_STATES: PopUp[] = [];

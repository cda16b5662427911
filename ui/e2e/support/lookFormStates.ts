// States of fields, instance cards, the connection screens and the update
// banner the look check opens so that it reads the colours they show only then.
import type { PopUp } from './lookSteps';

export const FORM_LOOK_STATES: PopUp[] = [];

import { dispatchWindowEvent } from '../state/windowEvents';

/**
 * Reports a control action to the guided tutorial twice: under the caller's
 * namespace and under "global:". Nothing without a namespace.
 */
export function reportTraversalAction(namespace: string | undefined, action: string, fields: Record<string, unknown>): void {
  if (!namespace) return;
  dispatchWindowEvent('corvane:tutorial-action', { name: `${namespace}:${action}`, ...fields });
  dispatchWindowEvent('corvane:tutorial-action', { name: `global:${action}`, namespace, ...fields });
}

// Where the console opens the instance form for users, agents and API keys:
// a host may hand in its own opener (prop or context); without one the console
// shows the instance form dialog itself.
import { createContext, useContext } from 'react';

export interface InstanceFormRequest {
  objectType: string;
  storeId: string;
  mode: 'create' | 'edit';
  instanceId?: string;
  onSaved: () => void;
  onClose: () => void;
}

export type OpenInstanceForm = (request: InstanceFormRequest) => void;

export const InstanceFormContext = createContext<OpenInstanceForm | null>(null);

export function useInstanceFormOpener(prop?: OpenInstanceForm | null): OpenInstanceForm | null {
  const fromContext = useContext(InstanceFormContext);
  return prop ?? fromContext;
}

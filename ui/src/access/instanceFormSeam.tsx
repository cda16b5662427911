// Where the console opens the instance form for users, agents and API keys.
// The workspace hands the real form in (prop or context); without one, a
// small dialog says the form is not available here.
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

export function FormUnavailableDialog({ request, onClose }: { request: InstanceFormRequest; onClose: () => void }) {
  return (
    <div className="access-modal-backdrop" role="presentation">
      <div className="access-modal" role="dialog" aria-modal="true" aria-label="Instance form">
        <h3>{request.mode === 'create' ? `New ${request.objectType}` : `Edit ${request.objectType}`}</h3>
        <p>The instance form is unavailable here.</p>
        <div className="access-modal-actions">
          <button type="button" onClick={onClose}>Close</button>
        </div>
      </div>
    </div>
  );
}

import { StrictMode } from 'react';
import { AuthProvider } from '../auth/AuthProvider';
import { UpdaterProvider } from '../updates';
import { AppRoot } from './AppRoot';
import { ErrorBoundary } from './ErrorBoundary';

export function Root() {
  return (
    <StrictMode>
      <ErrorBoundary>
        <AuthProvider>
          <UpdaterProvider>
            <AppRoot />
          </UpdaterProvider>
        </AuthProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}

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
            <main className="corvane-app">
              <AppRoot />
            </main>
          </UpdaterProvider>
        </AuthProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}

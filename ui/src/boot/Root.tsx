import { StrictMode } from 'react';
import { AuthProvider } from '../auth/AuthProvider';
import { UpdaterProvider } from '../updates';
import { TutorialProvider } from '../tutorial/TutorialProvider';
import { AppRoot } from './AppRoot';
import { ErrorBoundary } from './ErrorBoundary';

export function Root() {
  return (
    <StrictMode>
      <ErrorBoundary>
        <AuthProvider>
          <UpdaterProvider>
            <TutorialProvider>
              <main className="corvane-app">
                <AppRoot />
              </main>
            </TutorialProvider>
          </UpdaterProvider>
        </AuthProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}

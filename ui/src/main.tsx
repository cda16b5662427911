import { StrictMode, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import './theme/tokens.css';
import { initTheme, startThemeController } from './theme';
import { resolveApiBase, EventsSocketClient } from './events';
import { startUsageTelemetry, trackEvent, ToastProvider } from './telemetry';
import { FeedbackHost } from './controls';

// The stored theme lands on the document before React draws anything.
initTheme();

function platformText(): string {
  try {
    return navigator.platform || '';
  } catch {
    return '';
  }
}

function App() {
  useEffect(() => {
    startThemeController();
    startUsageTelemetry();
    trackEvent('app.started', { platform: platformText() });
    void resolveApiBase()
      .then(() => EventsSocketClient.start())
      .catch((e: unknown) => console.warn('[boot] API base resolution failed:', e));
  }, []);
  return (
    <ToastProvider>
      <main>Corvane</main>
      <FeedbackHost />
    </ToastProvider>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

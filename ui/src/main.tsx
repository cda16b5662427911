import { createRoot } from 'react-dom/client';
import './theme/tokens.css';
import './boot/boot.css';
import { initTheme, startThemeController } from './theme';
import { applyStoredZoom } from './boot/zoom';
import { Root } from './boot/Root';
import { startAgentRunStore } from './agents/runState';

// The stored theme and zoom land on the document before React draws anything.
initTheme();
applyStoredZoom();
startThemeController();
// Run events are kept from the start, whichever view shows them later.
void startAgentRunStore();

createRoot(document.getElementById('root')!).render(<Root />);

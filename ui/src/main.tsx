import { createRoot } from 'react-dom/client';
import './theme/tokens.css';
import './boot/boot.css';
import { initTheme, startThemeController } from './theme';
import { applyStoredZoom } from './boot/zoom';
import { Root } from './boot/Root';

// The stored theme and zoom land on the document before React draws anything.
initTheme();
applyStoredZoom();
startThemeController();

createRoot(document.getElementById('root')!).render(<Root />);

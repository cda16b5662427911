// Every tutorial the workspace offers, mounted once: the active app's tour
// (when it has steps), the workspace and panel tours, and the region picker.
import { useMemo } from 'react';
import { buildTutorialContent, controlsPrefix } from './tutorialContent';
import { TutorialOverlay } from './TutorialOverlay';
import { TutorialRegionPicker } from './TutorialRegionPicker';

const SHELL_TOURS = ['shell:layout', 'panel:results', 'panel:create', 'panel:leaves', 'panel:apps', 'panel:controls', 'panel:search'];

export function TutorialLayer({ activeAppId, fullscreen = false }: { activeAppId: string | null; fullscreen?: boolean }) {
  const content = useMemo(() => buildTutorialContent(activeAppId, controlsPrefix(fullscreen)), [activeAppId, fullscreen]);
  const app = activeAppId ? content.tutorials[`app:${activeAppId}`] : undefined;
  return (
    <>
      {app && app.steps.length > 0 && <TutorialOverlay key={app.id} id={app.id} title={app.title} steps={app.steps} />}
      {SHELL_TOURS.map((id) => {
        const t = content.tutorials[id];
        return t ? <TutorialOverlay key={id} id={id} title={t.title} steps={t.steps} /> : null;
      })}
      <TutorialRegionPicker regions={content.regions} />
    </>
  );
}

export { TutorialProvider, useTutorial, applyTutorialColours } from './TutorialProvider';
export type { TutorialApi } from './TutorialProvider';
export { TutorialOverlay, TARGET_NOT_FOUND } from './TutorialOverlay';
export { TutorialRegionPicker } from './TutorialRegionPicker';
export { TutorialLayer } from './TutorialLayer';
export { buildTutorialContent, controlsPrefix } from './tutorialContent';

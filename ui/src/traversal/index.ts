export { TraversalControls } from './TraversalControls';
export type { TraversalControlsProps, TraversalSuccess } from './TraversalControls';
export { GraphControlsStrip, FORMATION_MODES } from './GraphControlsStrip';
export type { FormationMode, GraphControlsStripProps } from './GraphControlsStrip';
export { ControlsRail, RAIL_CLEAR, RAIL_WIDTH } from './ControlsRail';
export { isEditableTarget, isModalOpen } from './modal';
export { MAX_TRAVERSAL_DEPTH, parseRootKey, toResultKey, traversalOutcome } from './traversalModel';
export type { Algo, RootKind, TraversalOutcome } from './traversalModel';

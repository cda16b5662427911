export { useUpdater } from './useUpdater';
export type { UpdaterApi } from './useUpdater';
export { UpdateBanner } from './UpdateBanner';
export { useWhatsNew } from './useWhatsNew';
export { WhatsNewCard } from './WhatsNewCard';
export { VersionChip } from './VersionChip';
export { UpdaterProvider, useSharedUpdater } from './UpdaterContext';

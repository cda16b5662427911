export { CuratedModels, CuratedProviders, DefaultModels } from './catalogue';
export type { ModelCatalogue, ModelOption } from './catalogue';
export * from './activeModels';
export { ModelHintStore, useModelHints } from './modelHints';
export { AgentPicker, agentPickerLabel } from './AgentPicker';
export type { AgentPickerProps, AgentRecord } from './AgentPicker';
export { ModelPicker, modelGroups, searchGroups } from './ModelPicker';
export type { ModelGroup, ModelPickerProps } from './ModelPicker';

export { AccessApp, REFRESH_MS, type AccessAppProps, type SectionId } from './AccessApp';
export { InstanceFormContext, type InstanceFormRequest, type OpenInstanceForm } from './instanceFormSeam';
export { ModelsSection, readPullStream } from './ModelsSection';

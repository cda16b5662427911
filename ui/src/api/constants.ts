/** The daemon's API base when nothing else names one. */
export const PROD_BACKEND_BASE = 'http://127.0.0.1:9370/api';

/** Local storage key of an API base that overrides every other source. */
export const API_BASE_OVERRIDE_KEY = 'corvanedApiBase';

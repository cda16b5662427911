// The unit and component tests run beside the browser and window suites, on
// as few as two busy CPUs: a render that settles in milliseconds alone can take
// seconds there. Every `waitFor` and `findBy…` gets a generous bound; a test
// that passes waits no longer for it. The node-environment files load no DOM.
export {};

if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/dom');
  configure({ asyncUtilTimeout: 10_000 });
}

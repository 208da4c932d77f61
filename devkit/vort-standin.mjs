// The stand-in as an ES module, for projects that import it (Vite, Vitest,
// Playwright's test files): `import vortStandin from '@kelvara/vort-devkit'`.
// It runs the one classic script, vort-standin.js, and hands on its object;
// `require('@kelvara/vort-devkit')` gets the same object.
import './vort-standin.js';

export default globalThis.vortStandin;

// ESLint over the web package's sources (scripts/check_web): its own
// recommended rules, and strict equality. The page's and the element's
// modules run in the page; the converters' worker, and the encoders that
// only it loads, in a worker, where there is no document or window; the
// consumer test's helper script and this file under Node; the converters'
// module's imports (flic_convert.imports.js) in Emscripten's linker, which
// gives them its library functions.
import js from '@eslint/js';
import globals from 'globals';

const worker = ['**/src/worker.js', '**/src/convert/{core,webm}.js'];
const node = ['**/eslint.config.js', '**/web_consumer/*.mjs'];
const linker = ['**/flic_convert.imports.js'];

export default [
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: 'module' },
    rules: {
      eqeqeq: ['error', 'smart'],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  { files: ['**/*.js'], ignores: [...worker, ...node, ...linker], languageOptions: { globals: globals.browser } },
  { files: worker, languageOptions: { globals: globals.worker } },
  { files: node, languageOptions: { globals: globals.node } },
  { files: linker, languageOptions: { globals: { mergeInto: 'readonly', LibraryManager: 'readonly' } } },
];

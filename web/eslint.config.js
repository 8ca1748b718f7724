// ESLint over the web package's sources (scripts/check_web): its own
// recommended rules, and strict equality. The page's and the element's
// modules run in the page; the converters' worker, and the encoders that
// only it loads, in a worker, where there is no document or window; the
// consumer test's helper script and this file under Node.
import js from '@eslint/js';
import globals from 'globals';

const worker = ['**/src/worker.js', '**/src/convert/{apng,changes,gif,webm}.js'];
const node = ['**/eslint.config.js', '**/web_consumer/*.mjs'];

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
  { files: ['**/*.js'], ignores: [...worker, ...node], languageOptions: { globals: globals.browser } },
  { files: worker, languageOptions: { globals: globals.worker } },
  { files: node, languageOptions: { globals: globals.node } },
];

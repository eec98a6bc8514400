// ESLint for the page (flat config): the recommended JavaScript rules, typescript-eslint's
// type-checked rules (the project's tsconfig files tell it the types), the rules of hooks, and
// the page's import direction: the bridge never imports a view, and only the bridge's transport
// loads the demonstration (demo/) and the host's glue (host/). `npm run lint` runs the type check and then this.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Folders of the page that hold views (or their parts); the bridge stays below them.
const viewFolders = /(^|\/)(simple|advanced|update|ui|theme)(\/|$)/.source;

export default defineConfig([
  // Build output and the native side's folders (C++, test pages of the window host).
  globalIgnores(['dist', 'host', 'shell', 'tools', 'public']),
  {
    files: ['**/*.{ts,tsx}'],
    extends: [
      js.configs.recommended,
      tseslint.configs.recommendedTypeChecked,
      reactHooks.configs.flat.recommended,
    ],
    languageOptions: {
      ecmaVersion: 2022,
      globals: globals.browser,
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
  },
  {
    // The native side refuses a command with a plain text, and the page passes it on unchanged
    // (the views show it as it came), so promises here reject with texts, not Error objects.
    files: ['**/*.{ts,tsx}'],
    rules: {
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
    },
  },
  {
    files: ['*.config.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    // The demonstration and the host's glue are chunks loaded on first use by the bridge's
    // transport alone; a static import anywhere else would pull them into the main chunk or
    // open a second road to the native side. Their own tests import them, and the types of
    // the host's bridge object may be named anywhere.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/bridge/transport.ts', 'src/bridge/demo/**', 'src/bridge/host/**'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '(^|/)(demo|host)(/|$)',
              allowTypeImports: true,
              message: 'Only the bridge (bridge/transport.ts) loads the demonstration and the host glue.',
            },
          ],
        },
      ],
    },
  },
  {
    files: ['src/bridge/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        { patterns: [{ regex: viewFolders, message: 'The bridge never imports a view.' }] },
      ],
    },
  },
  {
    files: ['**/*.js'],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
]);

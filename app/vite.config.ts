/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The desktop build embeds dist/ into the executable; development serves the page from the
// loopback interface on port 1420. JSX is compiled by esbuild with the automatic runtime.
export default defineConfig({
  clearScreen: false,
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  test: { environment: 'node', passWithNoTests: true },
});

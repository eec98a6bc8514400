/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import { faviconSvg } from './src/ui/logoDrawing.ts';

// The page's icon is written from the logo's own drawing, so the two never drift apart.
function favicon(): Plugin {
  return {
    name: 'sorvane-favicon',
    configureServer(server) {
      server.middlewares.use('/favicon.svg', (_req, res) => {
        res.setHeader('Content-Type', 'image/svg+xml');
        res.end(faviconSvg());
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'favicon.svg', source: faviconSvg() });
    },
  };
}

// The desktop build embeds dist/ into the executable; development serves the page from the
// loopback interface on port 1420. The demonstration, the update simulation and the host's glue
// are loaded with import() and so become chunks of their own, fetched only by the page that
// needs them.
export default defineConfig({
  clearScreen: false,
  plugins: [favicon()],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true },
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  test: {
    // *.test.ts: plain logic, no DOM. *.test.tsx: components, in happy-dom.
    projects: [
      {
        extends: true,
        test: { name: 'logic', include: ['src/**/*.test.ts'], environment: 'node' },
      },
      {
        extends: true,
        test: {
          name: 'components',
          include: ['src/**/*.test.tsx'],
          environment: 'happy-dom',
          setupFiles: ['./src/test/setup.ts'],
        },
      },
    ],
  },
});

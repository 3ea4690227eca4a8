import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import preact from '@preact/preset-vite';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const logo = join(__dirname, '..', '..', 'web', 'images', 'logo.png');

// The panel's logo is the front end's too: served at /images/logo.png and copied into the build.
function logoAsset(): Plugin {
  return {
    name: 'pemble-logo',
    configureServer(server) {
      server.middlewares.use('/images/logo.png', (_req, res) => {
        res.setHeader('Content-Type', 'image/png');
        res.end(readFileSync(logo));
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'images/logo.png', source: readFileSync(logo) });
    },
  };
}

// The version and the day of this build, shown on the about page whether or not the maker's page
// can be fetched (SOURCE_DATE_EPOCH, when set, makes the day reproducible).
const pkg = JSON.parse(readFileSync(join(__dirname, 'package.json'), 'utf8')) as { version: string };
const buildSeconds = Number(process.env.SOURCE_DATE_EPOCH) || Math.floor(Date.now() / 1000);

export default defineConfig({
  plugins: [preact(), logoAsset()],
  define: {
    __PEMBLE_VERSION__: JSON.stringify(pkg.version),
    __PEMBLE_BUILD_DATE__: JSON.stringify(new Date(buildSeconds * 1000).toISOString().slice(0, 10)),
  },
  build: {
    target: 'es2020',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0, // no data: URLs for scripts or fonts; pictures stay files
    modulePreload: { polyfill: false }, // the polyfill is an inline script
  },
  server: {
    port: 8890,
    strictPort: true,
    host: '127.0.0.1',
    proxy: {
      '/api': {
        target: 'http://127.0.0.1:8891',
        // The program's own Host; Origin and Referer go on as they came, so that the program refuses
        // other sites' pages here as anywhere. No credential is added: any local user and any page
        // can reach this port, so the development page signs in as the program's own page does.
        changeOrigin: true,
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});

import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import preact from '@preact/preset-vite';
import { existsSync, readFileSync } from 'node:fs';
import { homedir } from 'node:os';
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

// The running program's access token, when it has one: the dev server hands it on with every API
// request that carries no session of its own, so the development page needs no sign-in.
function apiToken(): string | null {
  const file = join(process.env.PEMBLE_DATA_DIR ?? join(homedir(), '.pemble'), 'api-token');
  try {
    return existsSync(file) ? readFileSync(file, 'utf8').trim() || null : null;
  } catch {
    return null;
  }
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
        changeOrigin: true,
        configure(proxy) {
          proxy.on('proxyReq', (request) => {
            const token = apiToken();
            if (token && !request.getHeader('authorization')) request.setHeader('Authorization', `Bearer ${token}`);
            // Same-origin to the program: the request comes from its own address through the proxy.
            request.removeHeader('origin');
            request.removeHeader('referer');
          });
        },
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});

import { defineConfig } from 'vitest/config';

// The browser tests start the real program on its fixed port: one file at a time.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120000,
    hookTimeout: 90000,
    sequence: { concurrent: false },
  },
});

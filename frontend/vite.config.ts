/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vite'

const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string }

// The built files are embedded into the executable, so the output stays small and has no
// external references: everything (fonts included) comes from the app's own origin.
export default defineConfig({
  plugins: [vue(), tailwindcss()],
  base: '/',
  define: {
    __VELQUIST_VERSION__: JSON.stringify(version),
  },
  build: {
    outDir: process.env.VELQUIST_DIST_DIR ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    benchmark: { include: ['bench/**/*.bench.ts'] },
    restoreMocks: true,
    // Fresh module imports are transformed on first use, which is slow on a busy 2-core machine.
    testTimeout: 20_000,
    pool: 'threads',
  },
})

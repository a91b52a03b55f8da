/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The built files are embedded into the executable, so the output stays small and has no
// external references: everything comes from the app's own origin.
export default defineConfig({
  plugins: [vue()],
  base: '/',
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
    restoreMocks: true,
    pool: 'threads',
  },
})

/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { defineConfig, type Plugin } from 'vite'

// The built page loads its entry through public/start.js, which waits for the start-up screen's
// first frame; the entry is still fetched at once as a module preload. The style sheet is fetched
// at once as well, but as media="print" it holds neither that first frame nor the scripts back;
// start.js switches it on, loaded, before the entry runs.
function entryAfterFirstPaint(): Plugin {
  const entryTag = /<script type="module" crossorigin src="([^"]+)"><\/script>/
  const styleTag = /<link rel="stylesheet" crossorigin href="([^"]+)">/
  return {
    name: 'velquist-entry-after-first-paint',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const found = entryTag.exec(html)
        if (!found) throw new Error('index.html has no entry script to defer')
        const style = styleTag.exec(html)
        if (!style) throw new Error('index.html has no style sheet to load beside the start-up screen')
        const src = found[1]
        return html
          .replace(
            entryTag,
            `<link rel="modulepreload" crossorigin href="${src}">` +
              `<script defer src="/start.js" data-entry="${src}"></script>`,
          )
          .replace(styleTag, `<link rel="stylesheet" crossorigin href="${style[1]}" media="print" data-app-style>`)
      },
    },
  }
}

const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as { version: string }

// The built files are embedded into the executable, so the output stays small and has no
// external references: everything (fonts included) comes from the app's own origin.
export default defineConfig({
  plugins: [vue(), tailwindcss(), entryAfterFirstPaint()],
  base: '/',
  define: {
    __VELQUIST_VERSION__: JSON.stringify(version),
  },
  build: {
    outDir: process.env.VELQUIST_DIST_DIR ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    // One style sheet, in the page's head: a sheet that a lazy chunk adds later holds WebKit's
    // painting back while it loads, and a repaint meanwhile draws a blank page.
    cssCodeSplit: false,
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

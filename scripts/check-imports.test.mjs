// The import check on small trees written for each case: what it must let through and what it must
// report. Run with `node --test scripts/check-imports.test.mjs`.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { checkTree } from './check-imports.mjs'

const script = join(dirname(fileURLToPath(import.meta.url)), 'check-imports.sh')

function tree(files) {
  const root = mkdtempSync(join(tmpdir(), 'imports-'))
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true })
    writeFileSync(join(root, path), text)
  }
  return root
}

const vue = (script) => `<template><div>import x from '../views/X.vue'</div></template>\n<script setup lang="ts">\n${script}\n</script>\n`

const cases = [
  {
    name: 'downward and same-layer imports, packages and dynamic imports pass',
    files: {
      'lib/text.ts': "export const a = 1\n",
      'shell/api.ts': "import { a } from '../lib/text'\nimport { ref } from 'vue'\nexport const b = a\n",
      'stores/s.ts': "import type { b } from '../shell/api'\nexport * from './t'\n",
      'stores/t.ts': "export const t = () => import('../lib/text')\n",
      'views/V.vue': vue("import { t } from '../stores/t'\nimport W from './W.vue'"),
      'views/W.vue': vue(''),
      'router/index.ts': "export const r = () => import('../views/V.vue')\n",
      'main.ts': "import { r } from './router'\n",
    },
    problems: [],
  },
  {
    name: 'an upward import is reported with its line, type-only ones too',
    files: {
      'stores/settings.ts': "// import x from '../views/Nothing'\nimport { useX } from '../composables/useX'\n",
      'shell/db/rows.ts': "\nimport type { Rows } from '../../stores/settings'\n",
      'composables/useX.ts': 'export const useX = 1\n',
    },
    problems: [
      'shell/db/rows.ts:2: shell may not import stores (../../stores/settings)',
      'stores/settings.ts:2: stores may not import composables (../composables/useX)',
    ],
  },
  {
    name: "a component's script is read, its template is not",
    files: {
      'components/C.vue': vue("import { v } from '../views/v'"),
      'views/v.ts': 'export const v = 1\n',
    },
    problems: ['components/C.vue:3: components may not import views (../views/v)'],
  },
  {
    name: 'a test may import from above',
    files: { 'stores/s.test.ts': "import V from '../views/V.vue'\n", 'views/V.vue': vue('') },
    problems: [],
  },
  {
    name: 'a circle is reported once, as a path round it, whatever its length',
    files: {
      'stores/a.ts': "import { b } from './b'\n",
      'stores/b.ts': "import { c } from './sub/c'\n",
      'stores/sub/c.ts': "import type { a } from '../a'\n",
      'stores/d.ts': "export { d } from './d'\n",
    },
    problems: ['import circle: stores/a.ts -> stores/b.ts -> stores/sub/c.ts -> stores/a.ts', 'import circle: stores/d.ts -> stores/d.ts'],
  },
  {
    name: 'a folder outside the layers is reported',
    files: { 'widgets/W.ts': 'export {}\n' },
    problems: ["widgets/W.ts: folder 'widgets' has no place in the layers"],
  },
]

for (const { name, files, problems } of cases) {
  test(name, (t) => {
    const root = tree(files)
    t.after(() => rmSync(root, { recursive: true, force: true }))
    assert.deepEqual(checkTree(root).sort(), [...problems].sort())
  })
}

test('the script exits 1 on a problem and 0 on a clean tree', (t) => {
  const bad = tree({ 'lib/a.ts': "import { s } from '../shell/s'\n", 'shell/s.ts': 'export const s = 1\n' })
  const good = tree({ 'shell/s.ts': "import { a } from '../lib/a'\n", 'lib/a.ts': 'export const a = 1\n' })
  t.after(() => [bad, good].forEach((root) => rmSync(root, { recursive: true, force: true })))
  const run = (root) => spawnSync(script, [root], { encoding: 'utf8' })
  const failed = run(bad)
  assert.equal(failed.status, 1)
  assert.match(failed.stdout, /lib\/a\.ts:1: lib may not import shell/)
  assert.equal(run(good).status, 0)
})

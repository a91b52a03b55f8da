// Per-keystroke cost of the prompt bar's menus: the "@" filter over 20,000 project paths (goal
// 10 ms) and the "/" filter over 500 commands (goal 5 ms). The mention filter is measured beside a
// plain scan that lower-cases every path on each keystroke, the cost the index avoids.
//
//   cd frontend && npx vitest bench --run
import { bench, describe } from 'vitest'
import { BUILT_IN_PROVIDERS, mentionIndex } from '../src/composables/useMentions'
import { NATIVE_COMMANDS, slashIndex } from '../src/composables/useSlashCommands'
import type { SlashCommand } from '../src/shell/answers'

const FOLDERS = [
  'src',
  'src/components',
  'src/Views/Checkout',
  'lib/util',
  'test/fixtures',
  'docs/api',
  'packages/Core/src',
]
const paths = Array.from(
  { length: 20_000 },
  (_, i) => `${FOLDERS[i % FOLDERS.length]}/module${i}/File${i % 97}.${i % 3 ? 'ts' : 'vue'}`,
)
const commands: SlashCommand[] = [
  ...NATIVE_COMMANDS,
  ...Array.from({ length: 497 }, (_, i) => ({
    name: `command-${i}`,
    source: i % 2 ? 'claude' : 'velquist',
    description: `Runs step ${i} of the Release checklist`,
    template: `Do step ${i} with $ARGUMENTS`,
    hasArgs: true,
  })),
]

// "module1999" matches a few paths spread over the list, "zzz" none: both scan it all.
const mentionQueries = ['', 'c', 'module1999', 'zzz']
const slashQueries = ['', 'rel', 'command-49', 'zzz']

describe('mention filter, 20,000 paths', () => {
  const filter = mentionIndex(BUILT_IN_PROVIDERS, paths)
  for (const q of mentionQueries) bench(`index, query "${q}"`, () => void filter(q))
  bench('lower-casing each keystroke, query "zzz"', () => {
    const out: string[] = []
    for (const p of paths) if (p.toLowerCase().includes('zzz') && out.length < 20) out.push(p)
  })
  bench('building the index once per listing', () => void mentionIndex(BUILT_IN_PROVIDERS, paths))
})

describe('slash filter, 500 commands', () => {
  const filter = slashIndex(commands)
  for (const q of slashQueries) bench(`query "${q}"`, () => void filter(q))
})

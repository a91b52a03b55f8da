// Runs one page benchmark against two binaries in alternating runs, so that both sides share the
// machine's load, and prints the median of every figure in milliseconds each side printed, with
// their ratio (after / before).
//
//   cd e2e && node bench/compare.mjs --before OLD_BINARY --after NEW_BINARY [--runs 3] bench/editor_bench.mjs [its options]
import { execFileSync } from 'node:child_process'
import { resolve } from 'node:path'

const args = process.argv.slice(2)
const take = (name, fallback) => {
  const at = args.indexOf(`--${name}`)
  if (at < 0) return fallback
  const [, value] = args.splice(at, 2)
  return value
}
const before = take('before')
const after = take('after')
const runs = Number(take('runs', 3))
if (!before || !after || args.length === 0) {
  console.error('usage: node bench/compare.mjs --before OLD --after NEW [--runs N] BENCH.mjs [options]')
  process.exit(2)
}

// Each figure is named by its line's label (the text before the first colon) and its place on the line.
function figures(output) {
  const found = new Map()
  for (const line of output.split('\n')) {
    const colon = line.indexOf(':')
    if (colon < 0) continue
    const label = line.slice(0, colon).trim()
    const values = [...line.slice(colon + 1).matchAll(/(\d+(?:\.\d+)?) ms\b/g)].map((m) => Number(m[1]))
    values.forEach((value, i) => found.set(`${label} #${i + 1}`, value))
  }
  return found
}

const sides = [
  { name: 'before', binary: resolve(before), runs: [] },
  { name: 'after', binary: resolve(after), runs: [] },
]
for (let run = 0; run < runs; run++) {
  // The side that goes first alternates too.
  const order = run % 2 === 0 ? sides : [...sides].reverse()
  for (const side of order) {
    const output = execFileSync(process.execPath, args, {
      env: { ...process.env, VELQUIST_BINARY: side.binary },
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'inherit'],
      maxBuffer: 1 << 26,
    })
    console.log(`--- run ${run + 1}, ${side.name}\n${output.trim()}`)
    side.runs.push(figures(output))
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]
console.log(`\nmedians of ${runs} alternating runs (ms): before, after, after / before`)
for (const key of sides[0].runs[0].keys()) {
  const [old, now] = sides.map((side) => median(side.runs.map((r) => r.get(key)).filter((v) => v !== undefined)))
  if (old === undefined || now === undefined) continue
  console.log(`${key}: ${old.toFixed(1)}, ${now.toFixed(1)}, ${(now / Math.max(old, 0.001)).toFixed(2)}`)
}

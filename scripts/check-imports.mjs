#!/usr/bin/env node
// Fails when a front-end module imports a layer above its own or when imports form a circle.
// Layers, lowest first: lib < shell < stores < composables < components < views < router < the
// top-level files (main.ts, App.vue). A folder's `testing/` helpers belong to that folder's layer.
// Type-only imports count as well: a type from above still ties the lower module to the upper one.
// Test files (*.test.ts) may import any layer, since they drive their module with the real parts
// that use it; nothing imports a test, so they take part in no circle.
// Usage: check-imports.mjs [source-dir] (default: the repository's frontend/src).
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

export const layers = ['lib', 'shell', 'stores', 'composables', 'components', 'views', 'router', 'top']
const rank = new Map(layers.map((name, index) => [name, index]))

const here = dirname(fileURLToPath(import.meta.url))
const extensions = ['.ts', '.vue', '.mts', '.js', '.mjs']

function sourceFiles(dir) {
  const found = []
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) found.push(...sourceFiles(path))
    else if (extensions.some((ext) => entry.name.endsWith(ext))) found.push(path)
  }
  return found
}

// Line comments and block comments go first so an example import in a comment is not read.
function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, (m) => m.replace(/[^\n]/g, ' ')).replace(/(^|[^:'"`])\/\/.*$/gm, '$1')
}

const importPattern =
  /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[^'"`;]*?\s+from\s+)?['"]([^'"]+)['"]|\bimport\(\s*['"]([^'"]+)['"]\s*\)/g

// Every imported specifier of a file with the line it is on; a .vue file's scripts only.
export function importsOf(text, isVue) {
  let code = text
  if (isVue) {
    const scripts = [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)]
    code = text.replace(/[^\n]/g, ' ')
    for (const s of scripts) {
      const start = s.index + s[0].indexOf('>') + 1
      code = code.slice(0, start) + s[1] + code.slice(start + s[1].length)
    }
  }
  code = stripComments(code)
  const found = []
  for (const m of code.matchAll(importPattern)) {
    const line = code.slice(0, m.index).split('\n').length + (m[0].match(/^\s*/)[0].split('\n').length - 1)
    found.push({ specifier: m[1] ?? m[2], line })
  }
  return found
}

function resolveImport(fromFile, specifier) {
  if (!specifier.startsWith('.')) return null
  const base = resolve(dirname(fromFile), specifier)
  const candidates = [base, ...extensions.map((ext) => base + ext), ...extensions.map((ext) => join(base, 'index' + ext))]
  return candidates.find((path) => existsSync(path) && statSync(path).isFile()) ?? null
}

function layerOf(rel) {
  const parts = rel.split(sep)
  return parts.length === 1 ? 'top' : parts[0]
}

// One strongly connected component per circle (Tarjan), each given as one path round it.
function circles(graph) {
  let counter = 0
  const index = new Map()
  const low = new Map()
  const stack = []
  const onStack = new Set()
  const found = []
  const visit = (node) => {
    index.set(node, counter)
    low.set(node, counter)
    counter++
    stack.push(node)
    onStack.add(node)
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next)
        low.set(node, Math.min(low.get(node), low.get(next)))
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)))
      }
    }
    if (low.get(node) === index.get(node)) {
      const members = []
      let member
      do {
        member = stack.pop()
        onStack.delete(member)
        members.push(member)
      } while (member !== node)
      const selfLoop = (graph.get(node) ?? new Set()).has(node)
      if (members.length > 1 || selfLoop) found.push(pathRound(graph, new Set(members), node))
    }
  }
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node)
  return found
}

// The shortest way from start back to itself inside one component.
function pathRound(graph, members, start) {
  const previous = new Map()
  const queue = [start]
  while (queue.length > 0) {
    const node = queue.shift()
    for (const next of [...(graph.get(node) ?? [])].sort()) {
      if (!members.has(next)) continue
      if (next === start) {
        const path = [node]
        while (path[0] !== start) path.unshift(previous.get(path[0]))
        return [...path, start]
      }
      if (!previous.has(next)) {
        previous.set(next, node)
        queue.push(next)
      }
    }
  }
  return [start, start]
}

// Returns the problems found in a source tree, one line each.
export function checkTree(src) {
  const problems = []
  const graph = new Map()
  for (const file of sourceFiles(src).sort()) {
    const rel = relative(src, file)
    const from = layerOf(rel)
    const isTest = /\.test\.[mc]?[jt]s$/.test(rel)
    if (!rank.has(from)) {
      problems.push(`${rel}: folder '${from}' has no place in the layers`)
      continue
    }
    const edges = new Set()
    graph.set(rel, edges)
    for (const { specifier, line } of importsOf(readFileSync(file, 'utf8'), file.endsWith('.vue'))) {
      const target = resolveImport(file, specifier)
      if (target === null) continue
      const targetRel = relative(src, target)
      if (targetRel.startsWith('..')) continue
      edges.add(targetRel)
      const to = layerOf(targetRel)
      if (!isTest && rank.has(to) && rank.get(to) > rank.get(from)) {
        problems.push(`${rel}:${line}: ${from} may not import ${to} (${specifier})`)
      }
    }
  }
  for (const circle of circles(graph)) problems.push(`import circle: ${circle.join(' -> ')}`)
  return problems
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const src = resolve(process.argv[2] ?? join(here, '..', 'frontend', 'src'))
  const problems = checkTree(src)
  for (const problem of problems) console.log(`[imports] ${problem}`)
  if (problems.length > 0) {
    console.log(`[imports] ${problems.length} import(s) against the layering or in a circle`)
    process.exit(1)
  }
  console.log('[imports] imports follow the layering, no circles')
}

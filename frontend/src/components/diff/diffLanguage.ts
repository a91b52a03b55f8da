// Syntax colours come from the language of the file's extension. Each language package is its own
// chunk, fetched the first time a diff of that kind is shown.
import type { LanguageSupport } from '@codemirror/language'

type Loader = () => Promise<LanguageSupport>

const js =
  (options: { jsx?: boolean; typescript?: boolean }): Loader =>
  () =>
    import('@codemirror/lang-javascript').then((m) => m.javascript(options))
const cpp: Loader = () => import('@codemirror/lang-cpp').then((m) => m.cpp())
const markdown: Loader = () => import('@codemirror/lang-markdown').then((m) => m.markdown())

const BY_EXTENSION: Record<string, Loader> = {
  js: js({}),
  mjs: js({}),
  cjs: js({}),
  jsx: js({ jsx: true }),
  ts: js({ typescript: true }),
  mts: js({ typescript: true }),
  cts: js({ typescript: true }),
  tsx: js({ jsx: true, typescript: true }),
  vue: () => import('@codemirror/lang-html').then((m) => m.html()),
  html: () => import('@codemirror/lang-html').then((m) => m.html()),
  htm: () => import('@codemirror/lang-html').then((m) => m.html()),
  css: () => import('@codemirror/lang-css').then((m) => m.css()),
  scss: () => import('@codemirror/lang-css').then((m) => m.css()),
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  md: markdown,
  markdown: markdown,
  py: () => import('@codemirror/lang-python').then((m) => m.python()),
  c: cpp,
  h: cpp,
  cc: cpp,
  cpp: cpp,
  cxx: cpp,
  hpp: cpp,
  hh: cpp,
  rs: () => import('@codemirror/lang-rust').then((m) => m.rust()),
  go: () => import('@codemirror/lang-go').then((m) => m.go()),
  java: () => import('@codemirror/lang-java').then((m) => m.java()),
  yml: () => import('@codemirror/lang-yaml').then((m) => m.yaml()),
  yaml: () => import('@codemirror/lang-yaml').then((m) => m.yaml()),
  sql: () => import('@codemirror/lang-sql').then((m) => m.sql()),
}

/** The extension of a path's last component, lower-cased; "" for none (dot files count as none). */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1)
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : ''
}

/** The language of a file, or null for plain text (unknown kinds and failed chunk loads alike). */
export async function languageFor(path: string): Promise<LanguageSupport | null> {
  const load = BY_EXTENSION[extensionOf(path)]
  if (!load) return null
  try {
    return await load()
  } catch (error) {
    console.warn('[DiffViewer] language failed to load:', error)
    return null
  }
}

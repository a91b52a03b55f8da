// The editor's syntax mode by file extension. Each language package is its own chunk, fetched the
// first time a file of that kind is opened; anything unknown is plain text.
import type { LanguageSupport } from '@codemirror/language'
import { extensionOf } from '../diff/diffLanguage'

type Loader = () => Promise<LanguageSupport>

const js =
  (typescript: boolean): Loader =>
  () =>
    import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true, typescript }))
const html: Loader = () => import('@codemirror/lang-html').then((m) => m.html())
const css: Loader = () => import('@codemirror/lang-css').then((m) => m.css())
const markdown: Loader = () => import('@codemirror/lang-markdown').then((m) => m.markdown())
const yaml: Loader = () => import('@codemirror/lang-yaml').then((m) => m.yaml())
const xml: Loader = () => import('@codemirror/lang-xml').then((m) => m.xml())
const cpp: Loader = () => import('@codemirror/lang-cpp').then((m) => m.cpp())

const BY_EXTENSION: Record<string, Loader> = {
  js: js(false),
  jsx: js(false),
  ts: js(true),
  tsx: js(true),
  vue: html,
  html,
  htm: html,
  css,
  scss: css,
  json: () => import('@codemirror/lang-json').then((m) => m.json()),
  md: markdown,
  mdx: markdown,
  py: () => import('@codemirror/lang-python').then((m) => m.python()),
  rs: () => import('@codemirror/lang-rust').then((m) => m.rust()),
  sql: () => import('@codemirror/lang-sql').then((m) => m.sql()),
  yml: yaml,
  yaml,
  xml,
  svg: xml,
  java: () => import('@codemirror/lang-java').then((m) => m.java()),
  c: cpp,
  cpp,
  h: cpp,
  hpp: cpp,
  go: () => import('@codemirror/lang-go').then((m) => m.go()),
  php: () => import('@codemirror/lang-php').then((m) => m.php()),
}

export const hasEditorLanguage = (path: string) => extensionOf(path) in BY_EXTENSION

/** The file's syntax mode, or null for plain text (unknown kinds and failed chunk loads alike). */
export async function editorLanguageFor(path: string): Promise<LanguageSupport | null> {
  const load = BY_EXTENSION[extensionOf(path)]
  if (!load) return null
  try {
    return await load()
  } catch (error) {
    console.warn('[editor] language failed to load:', error)
    return null
  }
}

// Code colouring for chat code blocks: highlight.js (plain JavaScript, no WebAssembly), loaded the
// first time a code block is shown and kept for the page's life.
type HighlightJs = typeof import('highlight.js/lib/common').default

let loading: Promise<HighlightJs> | undefined

function highlighter(): Promise<HighlightJs> {
  loading ??= import('highlight.js/lib/common').then((module) => module.default)
  return loading
}

/** Colours the not yet coloured code blocks inside `root`. */
export async function highlightWithin(root: HTMLElement): Promise<void> {
  const blocks = [...root.querySelectorAll<HTMLElement>('pre.velquist-code > code:not([data-highlighted])')]
  if (blocks.length === 0) return
  const hljs = await highlighter()
  for (const block of blocks) {
    if (!block.isConnected || block.dataset.highlighted) continue
    const language = block.dataset.language
    const known = language && hljs.getLanguage(language) ? language : undefined
    const text = block.textContent ?? ''
    // highlight.js escapes the text it returns; the block held escaped text before.
    const result = known ? hljs.highlight(text, { language: known, ignoreIllegals: true }) : hljs.highlightAuto(text)
    block.innerHTML = result.value
    block.classList.add('hljs')
    block.dataset.highlighted = 'yes'
  }
}

// Agent text as markdown: raw HTML is never interpreted (an agent's output cannot run script in
// the window), single line breaks stay breaks, links open outside the app. Code blocks come out
// plain and are coloured afterwards by a highlighter loaded on first need.
import MarkdownIt from 'markdown-it'

function makeRenderer() {
  const md = new MarkdownIt({ html: false, linkify: true, breaks: true })
  const defaultLink = md.renderer.rules.link_open
  md.renderer.rules.link_open = (tokens, index, options, env, self) => {
    tokens[index]!.attrSet('target', '_blank')
    tokens[index]!.attrSet('rel', 'noopener noreferrer')
    return defaultLink ? defaultLink(tokens, index, options, env, self) : self.renderToken(tokens, index, options)
  }
  // The language goes on the element for the highlighter; unknown names stay inert text.
  md.renderer.rules.fence = (tokens, index) => {
    const token = tokens[index]!
    const language =
      token.info
        .trim()
        .split(/\s+/)[0]
        ?.replace(/[^\w+#-]/g, '') ?? ''
    const code = md.utils.escapeHtml(token.content)
    const attribute = language ? ` data-language="${language}"` : ''
    return `<pre class="velquist-code"><code${attribute}>${code}</code></pre>\n`
  }
  return md
}

let renderer: ReturnType<typeof makeRenderer> | undefined

/** The one configured renderer (for rendering a text in parts, see growingMarkdown). */
export function markdownRenderer(): ReturnType<typeof makeRenderer> {
  renderer ??= makeRenderer()
  return renderer
}

export function renderMarkdown(source: string): string {
  return markdownRenderer().render(source)
}

/** Where a link in agent text may lead: the web and mail, opened by the default application. */
export function openableUrl(href: string | null): string | null {
  if (!href) return null
  try {
    const url = new URL(href)
    return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? url.href : null
  } catch {
    return null
  }
}

// Brings the children of `into` to those of `from` (a parsed copy of the new markup), keeping
// every node that is already as it should be. A reply that grows is drawn again many times a
// second; replacing all its markup each time makes the page style and lay out the whole reply
// anew, while keeping the unchanged nodes leaves only the new lines to do. A code block coloured
// since it was drawn is kept as long as its text is the same (the colouring is its own markup).
export function morphChildren(into: Node, from: Node, start: ChildNode | null = into.firstChild): void {
  // Nodes before `start` are left as they are.
  let old = start
  let next = from.firstChild
  while (next) {
    const following = next.nextSibling
    if (!old) {
      into.appendChild(next)
    } else if (old.nodeType !== next.nodeType || old.nodeName !== next.nodeName) {
      into.insertBefore(next, old)
    } else {
      if (old.nodeType !== Node.ELEMENT_NODE) {
        if (old.nodeValue !== next.nodeValue) old.nodeValue = next.nodeValue
      } else if (isColoured(old as Element)) {
        if (!sameCode(old as Element, next as Element)) into.replaceChild(next, old)
        old = next.parentNode === into ? next : old
      } else {
        syncAttributes(old as Element, next as Element)
        morphChildren(old, next)
      }
      old = old.nextSibling
    }
    next = following
  }
  while (old) {
    const after = old.nextSibling
    into.removeChild(old)
    old = after
  }
}

const isColoured = (el: Element) => el.nodeName === 'CODE' && (el as HTMLElement).dataset.highlighted !== undefined

/** The coloured block `old` shows the code of the uncoloured `next`. */
function sameCode(old: Element, next: Element): boolean {
  if (old.textContent !== next.textContent) return false
  for (const attr of next.attributes)
    if (old.getAttribute(attr.name) !== attr.value && attr.name !== 'class') return false
  // The colouring adds its own class to those of the markup.
  const classes = (old.getAttribute('class') ?? '').split(/\s+/).filter((c) => c && c !== 'hljs')
  return classes.join(' ') === (next.getAttribute('class') ?? '').split(/\s+/).filter(Boolean).join(' ')
}

function syncAttributes(old: Element, next: Element) {
  // Most of a reply's elements (paragraphs, bold, inline code, breaks) have no attributes at all.
  if (!old.hasAttributes() && !next.hasAttributes()) return
  for (const attr of [...old.attributes]) if (!next.hasAttribute(attr.name)) old.removeAttribute(attr.name)
  for (const attr of next.attributes)
    if (old.getAttribute(attr.name) !== attr.value) old.setAttribute(attr.name, attr.value)
}

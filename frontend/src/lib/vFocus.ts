// Focuses an element when it is inserted, so Escape and typing reach an overlay at once; bound to
// false, it leaves the focus where it is.
import type { Directive } from 'vue'

export const vFocus: Directive<HTMLElement, boolean | undefined> = {
  mounted: (el, { value }) => {
    if (value !== false) el.focus()
  },
}

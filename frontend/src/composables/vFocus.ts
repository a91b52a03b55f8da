// Focuses an element when it is inserted, so Escape and typing reach an overlay at once.
import type { Directive } from 'vue'

export const vFocus: Directive<HTMLElement> = { mounted: (el) => el.focus() }

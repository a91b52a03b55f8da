// The page's one appearance state: theme and accent colour. The settings store calls setTheme and
// setAccentColor when it loads and when the user changes either; this module only applies them to
// the page (the data-theme attribute and the accent variables) and to the native window.
// Components read it through useAppearance.
import { usePreferredDark } from '@vueuse/core'
import { computed, effectScope, readonly, ref, watch } from 'vue'
import { inDesktopShell, invokeCommand } from './bridge'
import { accentShades, isHexColour, type ResolvedTheme } from '../lib/accentShades'

export type Theme = 'system' | 'light' | 'dark'

export const DEFAULT_ACCENT = '#4a90d9'
const WINDOW_BACKGROUND: Record<ResolvedTheme, string> = { dark: '#191a20', light: '#f5f5f7' }

const currentTheme = ref<Theme>('system')
const accentColor = ref(DEFAULT_ACCENT)
// Until the first setTheme the page keeps the style sheet's default (dark) palette untouched.
let applied = false

// A detached scope: the system-preference watcher lives as long as the page, not a component.
const scope = effectScope(true)
const systemDark = scope.run(() => usePreferredDark())!
const resolvedTheme = computed<ResolvedTheme>(() =>
  currentTheme.value === 'system' ? (systemDark.value ? 'dark' : 'light') : currentTheme.value,
)

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement
}

function applyAccent() {
  const element = root()
  if (!element) return
  const colour = isHexColour(accentColor.value) ? accentColor.value : DEFAULT_ACCENT
  const shades = accentShades(colour, resolvedTheme.value)
  element.style.setProperty('--velquist-accent', shades.accent)
  element.style.setProperty('--velquist-accent-hover', shades.hover)
  element.style.setProperty('--velquist-accent-muted', shades.muted)
}

function applyNative(theme: ResolvedTheme) {
  if (!inDesktopShell) return
  // The window may not support either call (serve mode has no window); the page looks right anyway.
  invokeCommand('plugin:window|set_theme', { theme }).catch(() => {})
  invokeCommand('plugin:window|set_background_color', { color: WINDOW_BACKGROUND[theme] }).catch(() => {})
}

function applyTheme() {
  const theme = resolvedTheme.value
  root()?.setAttribute('data-theme', theme)
  applyAccent()
  applyNative(theme)
}

scope.run(() =>
  watch(resolvedTheme, () => {
    if (applied) applyTheme()
  }),
)

/** Stores the theme and applies it to the page and the window at once. */
export function setTheme(theme: Theme) {
  currentTheme.value = theme
  applied = true
  applyTheme()
}

/** Stores the accent colour and sets the three accent variables for the resolved theme. */
export function setAccentColor(colour: string) {
  accentColor.value = colour
  applyAccent()
}

/** The theme as chosen and as shown, and the accent colour, for reading. */
export const appearanceState = {
  currentTheme: readonly(currentTheme),
  resolvedTheme,
  accentColor: readonly(accentColor),
}

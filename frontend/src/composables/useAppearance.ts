// The page's theme and accent colour for components; the state and its application to the page and
// the window live in the shell.
import { appearanceState, setAccentColor, setTheme } from '../shell/appearance'

export type { Theme } from '../shell/appearance'

export function useAppearance() {
  return { ...appearanceState, setTheme, setAccentColor }
}

import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { freshImport, installFakeShell, removeFakeShell } from './testing/fakeShell'

/** A system colour-scheme preference the test can flip. */
function fakeColourScheme(dark: boolean) {
  const listeners = new Set<(event: { matches: boolean }) => void>()
  const query = {
    matches: dark,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, fn: (event: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (event: { matches: boolean }) => void) => listeners.delete(fn),
  }
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList)
  return (next: boolean) => {
    query.matches = next
    for (const fn of listeners) fn({ matches: next })
  }
}

const rootStyle = () => {
  const style = document.documentElement.style
  return {
    theme: document.documentElement.dataset.theme,
    accent: style.getPropertyValue('--velquist-accent'),
    hover: style.getPropertyValue('--velquist-accent-hover'),
    muted: style.getPropertyValue('--velquist-accent-muted'),
  }
}

afterEach(() => {
  removeFakeShell()
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.removeAttribute('style')
})

describe('appearance', () => {
  it('leaves the page alone until the first theme is set', async () => {
    const flip = fakeColourScheme(false)
    await freshImport(() => import('./appearance'))
    flip(true)
    await nextTick()
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false)
  })

  it('with "system", follows the operating system: palette, accent shades and window together', async () => {
    const flip = fakeColourScheme(true)
    const fake = installFakeShell()
    const appearance = await freshImport(() => import('./appearance'))
    appearance.setAccentColor('#4a90d9')
    appearance.setTheme('system')
    expect(rootStyle()).toEqual({
      theme: 'dark',
      accent: '#4a90d9',
      hover: '#6ca5e0',
      muted: 'rgba(74, 144, 217, 0.12)',
    })
    expect(fake.invoke).toHaveBeenCalledWith('plugin:window|set_theme', { theme: 'dark' })
    expect(fake.invoke).toHaveBeenCalledWith('plugin:window|set_background_color', { color: '#191a20' })

    fake.invoke.mockClear()
    flip(false)
    await nextTick()
    expect(rootStyle()).toEqual({
      theme: 'light',
      accent: '#2871be',
      hover: '#215d9c',
      muted: 'rgba(40, 113, 190, 0.1)',
    })
    expect(fake.invoke).toHaveBeenCalledWith('plugin:window|set_theme', { theme: 'light' })
    expect(fake.invoke).toHaveBeenCalledWith('plugin:window|set_background_color', { color: '#f5f5f7' })
  })

  it('an explicit theme ignores the system, and a failing window call changes nothing on the page', async () => {
    const flip = fakeColourScheme(true)
    const fake = installFakeShell()
    fake.answers.set('plugin:window|set_theme', { err: 'no window' })
    const appearance = await freshImport(() => import('./appearance'))
    appearance.setTheme('light')
    flip(false)
    flip(true)
    await nextTick()
    expect(rootStyle().theme).toBe('light')
    expect(appearance.appearanceState.resolvedTheme.value).toBe('light')
  })
})

// One terminal widget: xterm with the fit add-on, the WebGL renderer only where WebGL runs on a GPU
// (the DOM renderer otherwise, and again when the GPU context is lost), colours that follow the
// theme live, the copy keys, and a size observer on its container.
import { FitAddon } from '@xterm/addon-fit'
import { Terminal } from '@xterm/xterm'
import '@xterm/xterm/css/xterm.css'
import { onBeforeUnmount, shallowRef, watch, type Ref } from 'vue'
import { useAppearance } from '../../composables/useAppearance'
import { webglOnGpu } from '../logo/motionPolicy'
import { copyKey, copyText } from './terminalClipboard'
import { terminalTheme, type TerminalFlavour } from './terminalThemes'

export interface TerminalOptions {
  scrollback?: number
  flavour?: TerminalFlavour
  /** Called with the new size whenever the fitted size changes. */
  onResize?: (cols: number, rows: number) => void
}

export function useTerminalWidget(host: Ref<HTMLElement | null>, options: TerminalOptions = {}) {
  const { resolvedTheme } = useAppearance()
  const terminal = shallowRef<Terminal | null>(null)
  let fit: FitAddon | undefined
  let observer: ResizeObserver | undefined
  let disposed = false
  let primaryTimer: ReturnType<typeof setTimeout> | undefined

  function open(): Terminal | null {
    if (terminal.value || !host.value) return terminal.value
    disposed = false
    const term = new Terminal({
      fontSize: 12,
      fontFamily: 'JetBrains Mono, Menlo, Monaco, Consolas, monospace',
      cursorBlink: true,
      allowProposedApi: true,
      scrollback: options.scrollback ?? 10000,
      theme: terminalTheme(resolvedTheme.value, options.flavour),
    })
    fit = new FitAddon()
    term.loadAddon(fit)
    // Programs that set or reset the cursor colour would override the theme's.
    term.parser.registerOscHandler(12, () => true)
    term.parser.registerOscHandler(112, () => true)
    term.attachCustomKeyEventHandler((event) => {
      const copy = copyKey(event)
      if (!copy) return true
      // Ctrl+Shift+C never reaches the program: without a selection it would be an interrupt.
      if (copy === 'meta' && !term.hasSelection()) return true
      event.preventDefault()
      if (event.type === 'keydown' && term.hasSelection()) copyText(term.getSelection()).catch(() => {})
      return false
    })
    // As in other Linux terminals, what is selected is what a middle click pastes.
    term.onSelectionChange(() => {
      clearTimeout(primaryTimer)
      primaryTimer = setTimeout(() => {
        if (term.hasSelection()) copyText(term.getSelection(), true).catch(() => {})
      }, 100)
    })
    term.onResize(({ cols, rows }) => options.onResize?.(cols, rows))
    term.open(host.value)
    if (webglOnGpu()) void loadWebgl(term)
    terminal.value = term
    refit()
    observer = new ResizeObserver(() => refit())
    observer.observe(host.value)
    return term
  }

  async function loadWebgl(term: Terminal) {
    try {
      const { WebglAddon } = await import('@xterm/addon-webgl')
      if (disposed) return
      const addon = new WebglAddon()
      addon.onContextLoss(() => addon.dispose())
      term.loadAddon(addon)
    } catch (error) {
      console.warn('[terminal] WebGL renderer not used:', error)
    }
  }

  function refit() {
    if (!terminal.value || !host.value || host.value.offsetParent === null) return
    try {
      fit?.fit()
    } catch {
      // A container without a size yet: the next resize fits it.
    }
  }

  function proposedSize(): { cols: number; rows: number } {
    const size = fit?.proposeDimensions()
    return size && Number.isFinite(size.cols) && Number.isFinite(size.rows)
      ? { cols: size.cols, rows: size.rows }
      : { cols: 80, rows: 24 }
  }

  watch(resolvedTheme, (theme) => {
    if (terminal.value) terminal.value.options.theme = terminalTheme(theme, options.flavour)
  })

  function dispose() {
    disposed = true
    clearTimeout(primaryTimer)
    observer?.disconnect()
    terminal.value?.dispose()
    terminal.value = null
  }
  onBeforeUnmount(dispose)

  return { terminal, open, refit, proposedSize, dispose }
}

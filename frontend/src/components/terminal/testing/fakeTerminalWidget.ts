// Stands in for `useTerminalWidget` in component tests: xterm needs a real layout engine, and what
// those tests check is the session plumbing around the widget. Use it with
//   vi.mock('<path>/useTerminalWidget', () => import('<path>/testing/fakeTerminalWidget'))
import { shallowRef } from 'vue'

interface FakeTerminalRecord {
  typed: undefined | ((data: string) => void)
  written: string[]
  focus: () => void
  reset(): void
}

/**
 * What the component did with its terminal: the handler of typed keys, and the text written. Kept
 * on the global object: the tests re-import modules between cases, and the component must see the
 * same record as the test.
 */
const holder = globalThis as { __velquistFakeTerminal?: FakeTerminalRecord }
export const fakeTerminal: FakeTerminalRecord = (holder.__velquistFakeTerminal ??= {
  typed: undefined,
  written: [],
  focus: () => {},
  reset() {
    this.typed = undefined
    this.written = []
    this.focus = () => {}
  },
})

export function useTerminalWidget() {
  const terminal = shallowRef<unknown>(null)
  const term = {
    cols: 80,
    rows: 24,
    onData: (handler: (data: string) => void) => (fakeTerminal.typed = handler),
    write: (bytes: Uint8Array | string) =>
      fakeTerminal.written.push(typeof bytes === 'string' ? bytes : new TextDecoder().decode(bytes)),
    writeln: (text: string) => fakeTerminal.written.push(`${text}\n`),
    focus: () => fakeTerminal.focus(),
  }
  return {
    terminal,
    open: () => (terminal.value = term),
    proposedSize: () => ({ cols: 100, rows: 30 }),
    dispose: () => (terminal.value = null),
    refit: () => {},
  }
}

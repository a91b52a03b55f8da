// The one way the page reaches the back end. The desktop shell (window or serve mode) injects
// `window.__velquist` before our script runs; without it (a plain browser, the Vite dev server)
// commands are skipped with a warning and events never arrive, so the page still renders.

export type CommandArgs = Record<string, unknown>
export type EventHandler<P = unknown> = (payload: P) => void
export type Unlisten = () => void

export interface DesktopShell {
  invoke(name: string, args: CommandArgs): Promise<unknown>
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>
}

declare global {
  interface Window {
    __velquist?: DesktopShell
  }
}

function shell(): DesktopShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__velquist
}

// Decided once: the shell injects its object before any module of ours is evaluated.
export const inDesktopShell: boolean = shell() != null

/**
 * Sends one command. Resolves with the decoded answer, rejects with the back end's message.
 * Outside the desktop shell nothing is sent and the promise resolves to `undefined`.
 */
export function invokeCommand<T = unknown>(name: string, args: CommandArgs = {}): Promise<T | undefined> {
  const bridge = inDesktopShell ? shell() : undefined
  if (!bridge) {
    console.warn(`[bridge] skipped command "${name}": the page is not running in the desktop shell`)
    return Promise.resolve(undefined)
  }
  return bridge.invoke(name, args) as Promise<T>
}

/**
 * Subscribes to one back-end event; the handler gets the payload alone. Resolves to the function
 * that ends the subscription. Outside the desktop shell it resolves to a function that does nothing.
 */
export function listenEvent<P = unknown>(event: string, handler: EventHandler<P>): Promise<Unlisten> {
  const bridge = inDesktopShell ? shell() : undefined
  if (!bridge) return Promise.resolve(() => {})
  return bridge.listen(event, (payload) => handler(payload as P))
}

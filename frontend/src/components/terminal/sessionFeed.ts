// What one terminal view draws of one session: the session's kept output first (what it printed
// before this view attached: another screen was shown, the page was reloaded), then the live
// chunks. A chunk says where its bytes end in the session's output, so the bytes the kept output
// already holds are drawn once, and live chunks that came while the kept output was on its way
// are held until it is drawn. A view that is not on screen draws nothing: its chunks wait until it
// is shown again, and past a limit they are dropped and the view draws the kept output afresh.
import type { PtyOutput, PtyScrollback } from '../../shell/answers'
import { base64Bytes } from './shellQuote'

export interface SessionFeed {
  /** Every "pty-output" event goes here; only the attached session's are drawn. */
  push(chunk: PtyOutput): void
  /** Draws `sessionId`'s kept output and from then on its live chunks. */
  attach(sessionId: string): Promise<void>
  readonly session: string | null
  /** The view left the screen: chunks are held, not drawn. */
  hide(): void
  /** The view is on screen again: draws what came meanwhile (or the kept output, after `clear`). */
  show(): Promise<void>
  /** Live chunks may have been lost (the bridge was down): draws the kept output afresh, once shown. */
  redraw(): Promise<void>
}

/** Base64 text a hidden view holds before it gives up and draws the kept output when shown. */
export const HIDDEN_HOLD_CHARS = 2 << 20

export function sessionFeed(
  draw: (bytes: Uint8Array) => void,
  fetchKept: (sessionId: string) => Promise<PtyScrollback | null | undefined>,
  /** Empties the terminal, before the kept output is drawn again. */
  clear: () => void = () => {},
): SessionFeed {
  let session: string | null = null
  // How far the drawn output reaches; null while the kept output is being fetched.
  let drawnEnd: number | null = null
  let held: PtyOutput[] = []
  let heldChars = 0
  let attempt = 0
  let hidden = false
  // Hidden for so long that the held chunks were dropped: showing draws the kept output again.
  let behind = false

  function hold(chunk: PtyOutput) {
    if (behind) return
    held.push(chunk)
    heldChars += chunk.data.length
    if (hidden && heldChars > HIDDEN_HOLD_CHARS) {
      held = []
      heldChars = 0
      behind = true
    }
  }

  function drain() {
    const waiting = held
    held = []
    heldChars = 0
    for (const chunk of waiting) drawChunk(chunk, drawnEnd ?? 0)
  }

  async function attach(sessionId: string) {
    const mine = ++attempt
    session = sessionId
    drawnEnd = null
    held = held.filter((chunk) => chunk.sessionId === sessionId)
    heldChars = held.reduce((n, chunk) => n + chunk.data.length, 0)
    let kept: PtyScrollback | null | undefined
    try {
      kept = await fetchKept(sessionId)
    } catch {
      kept = null // an ended session keeps nothing: the live chunks are all there is
    }
    if (mine !== attempt) return
    if (kept?.data) draw(base64Bytes(kept.data))
    drawnEnd = kept?.end ?? 0
    if (!hidden) drain()
  }

  function drawChunk(chunk: PtyOutput, reach: number) {
    const bytes = base64Bytes(chunk.data)
    if (chunk.end === undefined) {
      draw(bytes)
      return
    }
    if (chunk.end <= reach) return
    const start = chunk.end - bytes.length
    draw(start >= reach ? bytes : bytes.subarray(reach - start))
    drawnEnd = chunk.end
  }

  return {
    push(chunk) {
      if (session === null || drawnEnd === null || hidden) {
        if (session === null || chunk.sessionId === session) hold(chunk)
      } else if (chunk.sessionId === session) {
        drawChunk(chunk, drawnEnd)
      }
    },
    attach,
    get session() {
      return session
    },
    hide() {
      hidden = true
    },
    async show() {
      if (!hidden) return
      hidden = false
      if (behind && session !== null) {
        behind = false
        held = []
        heldChars = 0
        clear()
        await attach(session)
      } else if (drawnEnd !== null) {
        drain()
      }
    },
    async redraw() {
      if (session === null) return
      held = []
      heldChars = 0
      if (hidden) {
        behind = true
        return
      }
      clear()
      await attach(session)
    },
  }
}

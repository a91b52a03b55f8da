// What one terminal view draws of one session: the session's kept output first (what it printed
// before this view attached: another screen was shown, the page was reloaded), then the live
// chunks. A chunk says where its bytes end in the session's output, so the bytes the kept output
// already holds are drawn once, and live chunks that came while the kept output was on its way
// are held until it is drawn.
import type { PtyOutput, PtyScrollback } from '../../shell/answers'
import { base64Bytes } from './shellQuote'

export interface SessionFeed {
  /** Every "pty-output" event goes here; only the attached session's are drawn. */
  push(chunk: PtyOutput): void
  /** Draws `sessionId`'s kept output and from then on its live chunks. */
  attach(sessionId: string): Promise<void>
  readonly session: string | null
}

export function sessionFeed(
  draw: (bytes: Uint8Array) => void,
  fetchKept: (sessionId: string) => Promise<PtyScrollback | null | undefined>,
): SessionFeed {
  let session: string | null = null
  // How far the drawn output reaches; null while the kept output is being fetched.
  let drawnEnd: number | null = null
  let held: PtyOutput[] = []
  let attempt = 0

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
      if (session === null || drawnEnd === null) {
        if (session === null || chunk.sessionId === session) held.push(chunk)
      } else if (chunk.sessionId === session) {
        drawChunk(chunk, drawnEnd)
      }
    },
    async attach(sessionId) {
      const mine = ++attempt
      session = sessionId
      drawnEnd = null
      held = held.filter((chunk) => chunk.sessionId === sessionId)
      let kept: PtyScrollback | null | undefined
      try {
        kept = await fetchKept(sessionId)
      } catch {
        kept = null // an ended session keeps nothing: the live chunks are all there is
      }
      if (mine !== attempt) return
      if (kept?.data) draw(base64Bytes(kept.data))
      drawnEnd = kept?.end ?? 0
      const waiting = held
      held = []
      for (const chunk of waiting) drawChunk(chunk, drawnEnd)
    },
    get session() {
      return session
    },
  }
}

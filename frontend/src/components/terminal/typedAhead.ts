/**
 * Keys typed into a terminal before its session is known: held in order, then handed over once
 * (`release`) when the session runs. After `release` or `drop` nothing more is held, so keys typed
 * at a shell that never started or has ended never reach a later one.
 */
export function typedAhead() {
  let held: string[] | null = []
  return {
    hold(text: string) {
      held?.push(text)
    },
    release(): string {
      const text = held?.join('') ?? ''
      held = null
      return text
    },
    drop() {
      held = null
    },
  }
}

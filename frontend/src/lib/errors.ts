// The text of a failure for the user. The bridge rejects with the back end's message string;
// our own code throws FailureErrors; anything else is shown as JSON rather than "[object Object]".

/**
 * A failure whose message is the text the user is shown: our own words, or the back end's passed
 * on unchanged. It is an Error, so it keeps the stack of where it was thrown.
 */
export class FailureError extends Error {
  override name = 'FailureError'
}

export function messageOf(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (error === null || error === undefined) return 'Unknown error'
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message
  }
  try {
    return JSON.stringify(error) ?? String(error)
  } catch {
    return String(error)
  }
}

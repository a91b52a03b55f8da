// The text of a failure for the user. The bridge rejects with the back end's message string;
// our own code throws strings or Errors; anything else is shown as JSON rather than "[object Object]".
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

/** The text of a rejection: the bridge rejects with the back end's message string. */
export const messageOf = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : JSON.stringify(error)

// Reading database rows into records: NULL columns become absent fields, JSON columns are parsed.

/** A JSON column read back: its value, or the fallback when the column is NULL, empty or broken. */
export function parseJsonColumn<T>(text: unknown, fallback: T): T {
  if (typeof text !== 'string' || text.trim() === '') return fallback
  try {
    const value = JSON.parse(text) as unknown
    return value === null || value === undefined ? fallback : (value as T)
  } catch {
    return fallback
  }
}

/** A nullable text column: its text, or undefined for NULL. */
export const optionalText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined)

/** A nullable number column: its number, or undefined for NULL. */
export const optionalNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined

// The one handle every store uses to reach the application's SQLite database through the shell's
// SQL facility. Statements bind `$1`, `$2`, … by position from `values`.
import { inDesktopShell, invokeCommand } from './bridge'

export const DATABASE_URL = 'sqlite:velquist.db'

export interface QueryResult {
  rowsAffected: number
  lastInsertId: number
}

export type Row = Record<string, unknown>

export interface Database {
  execute(query: string, values?: unknown[]): Promise<QueryResult>
  select<T = Row>(query: string, values?: unknown[]): Promise<T[]>
}

function toQueryResult(answer: unknown): QueryResult {
  const record = (answer ?? {}) as Partial<QueryResult>
  return { rowsAffected: Number(record.rowsAffected ?? 0), lastInsertId: Number(record.lastInsertId ?? 0) }
}

class SqlDatabase implements Database {
  constructor(private readonly db: string) {}

  async execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    return toQueryResult(await invokeCommand('plugin:sql|execute', { db: this.db, query, values }))
  }

  async select<T = Row>(query: string, values: unknown[] = []): Promise<T[]> {
    const rows = await invokeCommand<T[]>('plugin:sql|select', { db: this.db, query, values })
    return rows ?? []
  }
}

// Without the desktop shell (a plain browser) the page still renders: nothing is opened, reads are
// empty and writes touch nothing.
const inertDatabase: Database = {
  execute: () => Promise.resolve({ rowsAffected: 0, lastInsertId: 0 }),
  select: <T>() => Promise.resolve([] as T[]),
}

let opening: Promise<Database> | undefined

const DAMAGED = /^The database (.+) is damaged: /

/** The file named by a load that failed because SQLite finds the database damaged. */
export function damagedDatabaseFile(message: string | null | undefined): string | null {
  return message?.match(DAMAGED)?.[1] ?? null
}

/** Renames a damaged database (with its journal) beside itself, so the next load starts a new one. */
export async function setDamagedDatabaseAside(): Promise<string> {
  return (await invokeCommand<string>('plugin:sql|set_aside', { db: DATABASE_URL })) ?? ''
}

/** Resolves to the page's one database handle, loading it on first use. */
export function getDatabase(): Promise<Database> {
  if (!inDesktopShell) return Promise.resolve(inertDatabase)
  if (!opening) {
    opening = invokeCommand<string>('plugin:sql|load', { db: DATABASE_URL }).then(
      (loaded) => new SqlDatabase(typeof loaded === 'string' && loaded !== '' ? loaded : DATABASE_URL),
      (error: unknown) => {
        // A failed load is not cached: the next caller tries again.
        opening = undefined
        throw error
      },
    )
  }
  return opening
}

/// <reference types="node" />
// A fake desktop shell whose SQL facility is a real SQLite database with the application's real
// schema: the 21 migrations are read from the back end's migration files and applied by SQLite
// itself, in this process (sql.js). Stores under test then run their statements against real
// tables, constraints and cascades, without a program started per statement.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import initSqlJs, { type BindParams, type Database } from 'sql.js'
import { afterEach, beforeEach, vi } from 'vitest'
import { installFakeShell, removeFakeShell, type FakeShell } from './fakeShell'

const SQL = await initSqlJs()

// These tests mount whole views over a real database; on a loaded two-core machine one can take
// seconds, which is slow but not wrong.
vi.setConfig({ testTimeout: 30_000 })

// Vitest runs from the front end's folder, beside the back end's sources.
const MIGRATIONS_FOLDER = join(process.cwd(), '..', 'src', 'app', 'migrations')

/** The migration texts in order, as the build embeds them: NNN_<name>.sql. */
function migrationTexts(): string[] {
  return readdirSync(MIGRATIONS_FOLDER)
    .filter((name) => name.endsWith('.sql'))
    .sort()
    .map((name) => readFileSync(join(MIGRATIONS_FOLDER, name), 'utf8'))
}

let template: Uint8Array | undefined
/** The image of a database with every migration applied, made once per test worker. */
function migratedTemplate(): Uint8Array {
  if (template) return template
  const migrations = migrationTexts()
  if (migrations.length !== 21) throw new Error(`expected 21 migrations, found ${migrations.length}`)
  const db = new SQL.Database()
  try {
    for (const text of migrations) db.exec(text)
    template = db.export()
  } finally {
    db.close()
  }
  return template
}

/** The page's values as SQLite binds them: `$1`, `$2`, … in order. */
function bindings(values: unknown[]): BindParams {
  const params: Record<string, number | string | Uint8Array | null> = {}
  values.forEach((value, i) => {
    let bound: number | string | Uint8Array | null
    if (value === null || value === undefined) bound = null
    else if (typeof value === 'number') bound = Number.isFinite(value) ? value : null
    else if (typeof value === 'boolean') bound = value ? 1 : 0
    else if (value instanceof Uint8Array) bound = value
    else bound = String(value)
    params[`$${i + 1}`] = bound
  })
  return params
}

export interface SqliteShell extends FakeShell {
  /** Runs a statement directly (for arranging and checking rows), bypassing the page. */
  query<T = Record<string, unknown>>(sql: string, values?: unknown[]): T[]
  /** Every statement the page sent, in order. */
  statements: Array<{ query: string; values: unknown[] }>
  dispose(): void
}

export function installSqliteShell(): SqliteShell {
  const db: Database = new SQL.Database(migratedTemplate())
  db.run('PRAGMA foreign_keys = ON')

  /**
   * Runs a statement, or a script of several, as the back end does: each statement gets the values
   * it names, the rows of all of them are answered, and a script that fails inside its transaction
   * is rolled back. A failure is thrown as SQLite's message, as the bridge does.
   */
  function statement<T>(sql: string, values: unknown[]): T[] {
    const params = bindings(values)
    const out: T[] = []
    try {
      for (const prepared of db.iterateStatements(sql)) {
        try {
          prepared.bind(params)
          while (prepared.step()) out.push(prepared.getAsObject() as T)
        } finally {
          prepared.free()
        }
      }
      return out
    } catch (error) {
      try {
        db.exec('ROLLBACK')
      } catch {
        // No transaction was open.
      }
      throw error instanceof Error ? error.message : String(error)
    }
  }

  const fake = installFakeShell() as SqliteShell
  fake.statements = []
  fake.query = <T>(sql: string, values: unknown[] = []) => statement<T>(sql, values)
  fake.dispose = () => db.close()

  const answerOf = fake.invoke.getMockImplementation()!
  fake.invoke.mockImplementation(async (name, args) => {
    const { query = '', values = [] } = (args ?? {}) as { query?: string; values?: unknown[] }
    switch (name) {
      case 'plugin:sql|load':
        return 'sqlite:velquist.db'
      case 'plugin:sql|select':
        fake.statements.push({ query, values })
        return statement(query, values)
      case 'plugin:sql|execute': {
        fake.statements.push({ query, values })
        statement(query, values)
        const rowsAffected = db.getRowsModified()
        const [last] = statement<{ lastInsertId: number }>('SELECT last_insert_rowid() AS lastInsertId', [])
        return { rowsAffected, lastInsertId: last?.lastInsertId ?? 0 }
      }
      default:
        return answerOf(name, args)
    }
  })
  return fake
}

/**
 * Gives every test of the calling file (or describe block) a shell of its own on a fresh database,
 * handed to `installed` before the test, and removes it after.
 */
export function sqliteShellPerTest(installed: (shell: SqliteShell) => void) {
  let shell: SqliteShell | undefined
  beforeEach(() => {
    shell = installSqliteShell()
    installed(shell)
  })
  afterEach(() => {
    shell?.dispose()
    shell = undefined
    removeFakeShell()
  })
}

/// <reference types="node" />
// A fake desktop shell whose SQL facility is a real SQLite file with the application's real schema:
// the 21 migrations are read from the back end's migration files and applied by the sqlite3
// program. Stores under test then run their statements against real tables, constraints, cascades.
import { spawnSync } from 'node:child_process'
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterEach, beforeEach, vi } from 'vitest'
import { installFakeShell, removeFakeShell, type FakeShell } from './fakeShell'

// Every statement starts the sqlite3 program; on a loaded machine a test of a few dozen statements
// can take seconds, which is slow but not wrong.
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

let template: string | undefined
/** A database file with every migration applied, made once per test worker and copied per test. */
function migratedTemplate(): string {
  if (template) return template
  const migrations = migrationTexts()
  if (migrations.length !== 21) throw new Error(`expected 21 migrations, found ${migrations.length}`)
  const folder = mkdtempSync(join(tmpdir(), 'velquist-schema-'))
  process.once('exit', () => rmSync(folder, { recursive: true, force: true }))
  const file = join(folder, 'velquist.db')
  const done = spawnSync('sqlite3', ['-bail', file], { input: migrations.join('\n'), encoding: 'utf8' })
  if (done.status !== 0) throw new Error(`applying the migrations failed: ${done.stderr}`)
  template = file
  return file
}

/** A value as an SQL literal, for the sqlite3 program's `.parameter set`. */
function literal(value: unknown): string {
  if (value === null || value === undefined) return 'NULL'
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'NULL'
  if (typeof value === 'boolean') return value ? '1' : '0'
  return `'${String(value).replaceAll("'", "''")}'`
}

export interface SqliteShell extends FakeShell {
  /** Runs a statement directly (for arranging and checking rows), bypassing the page. */
  query<T = Record<string, unknown>>(sql: string, values?: unknown[]): T[]
  /** Every statement the page sent, in order. */
  statements: Array<{ query: string; values: unknown[] }>
  dispose(): void
}

export function installSqliteShell(): SqliteShell {
  const folder = mkdtempSync(join(tmpdir(), 'velquist-sql-'))
  const file = join(folder, 'velquist.db')
  copyFileSync(migratedTemplate(), file)

  function run(script: string): string {
    const done = spawnSync('sqlite3', ['-json', '-bail', file], { input: script, encoding: 'utf8' })
    if (done.error) throw done.error
    if (done.status !== 0) {
      // "Runtime error near line 3: UNIQUE constraint failed: projects.path (19)" -> the message.
      const message = done.stderr
        .trim()
        .replace(/^(Runtime|Parse) error near line \d+:\s*/, '')
        .replace(/ \(\d+\)$/, '')
      throw message
    }
    return done.stdout
  }

  function statement(sql: string, values: unknown[], tail = ''): string {
    const params = values.map((v, i) => `.parameter set $${i + 1} ${literal(v)}`).join('\n')
    return run(`PRAGMA foreign_keys = ON;\n${params}\n${sql};\n${tail}`)
  }

  const rows = <T>(output: string): T[] => (output.trim() === '' ? [] : (JSON.parse(output) as T[]))

  const fake = installFakeShell() as SqliteShell
  fake.statements = []
  fake.query = <T>(sql: string, values: unknown[] = []) => rows<T>(statement(sql, values))
  fake.dispose = () => rmSync(folder, { recursive: true, force: true })

  const answerOf = fake.invoke.getMockImplementation()!
  fake.invoke.mockImplementation(async (name, args) => {
    const { query = '', values = [] } = (args ?? {}) as { query?: string; values?: unknown[] }
    switch (name) {
      case 'plugin:sql|load':
        return 'sqlite:velquist.db'
      case 'plugin:sql|select':
        fake.statements.push({ query, values })
        return rows(statement(query, values))
      case 'plugin:sql|execute': {
        fake.statements.push({ query, values })
        const [result] = rows<{ rowsAffected: number; lastInsertId: number }>(
          statement(query, values, 'SELECT changes() AS rowsAffected, last_insert_rowid() AS lastInsertId;'),
        )
        return result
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

import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell } from './testing/fakeShell'

const loadDatabase = () => freshImport(() => import('./database'))

afterEach(removeFakeShell)

describe('getDatabase outside the desktop shell', () => {
  it('hands out an inert handle: no rows, nothing affected, no warning', async () => {
    const warn = vi.spyOn(console, 'warn')
    const { getDatabase } = await loadDatabase()
    const db = await getDatabase()
    await expect(db.select('SELECT * FROM projects')).resolves.toEqual([])
    await expect(db.execute('DELETE FROM projects WHERE id = $1', ['p'])).resolves.toMatchObject({ rowsAffected: 0 })
    expect(warn).not.toHaveBeenCalled()
  })
})

describe('getDatabase inside the desktop shell', () => {
  it('loads the database once, however many callers ask at the same time', async () => {
    const fake = installFakeShell()
    fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
    const { getDatabase } = await loadDatabase()
    const [a, b] = await Promise.all([getDatabase(), getDatabase()])
    expect(a).toBe(b)
    expect(await getDatabase()).toBe(a)
    expect(fake.invoke.mock.calls).toEqual([['plugin:sql|load', { db: 'sqlite:velquist.db' }]])
  })

  it('sends each statement with the key and its values, and maps the answers', async () => {
    const fake = installFakeShell()
    fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
    fake.answers.set('plugin:sql|select', { ok: [{ id: 'p1', default_agent_cli: 'claude' }] })
    fake.answers.set('plugin:sql|execute', { ok: { rowsAffected: 2, lastInsertId: 7 } })
    const db = await (await loadDatabase()).getDatabase()

    await expect(db.select('SELECT * FROM projects WHERE id = $1', ['p1'])).resolves.toEqual([
      { id: 'p1', default_agent_cli: 'claude' },
    ])
    await expect(db.execute('UPDATE projects SET name = $1', ['x'])).resolves.toEqual({
      rowsAffected: 2,
      lastInsertId: 7,
    })
    await db.select('SELECT 1')
    expect(fake.invoke.mock.calls.slice(1)).toEqual([
      [
        'plugin:sql|select',
        { db: 'sqlite:velquist.db', query: 'SELECT * FROM projects WHERE id = $1', values: ['p1'] },
      ],
      ['plugin:sql|execute', { db: 'sqlite:velquist.db', query: 'UPDATE projects SET name = $1', values: ['x'] }],
      ['plugin:sql|select', { db: 'sqlite:velquist.db', query: 'SELECT 1', values: [] }],
    ])
  })

  it('passes a failing statement through unchanged', async () => {
    const fake = installFakeShell()
    fake.answers.set('plugin:sql|execute', { err: 'FOREIGN KEY constraint failed' })
    const db = await (await loadDatabase()).getDatabase()
    await expect(db.execute('DELETE FROM identities')).rejects.toBe('FOREIGN KEY constraint failed')
  })

  it('does not keep a failed load: the next call tries again', async () => {
    const fake = installFakeShell()
    fake.answers.set('plugin:sql|load', { err: 'while executing migration 4: disk I/O error' })
    const { getDatabase } = await loadDatabase()
    await expect(getDatabase()).rejects.toBe('while executing migration 4: disk I/O error')
    fake.answers.set('plugin:sql|load', { ok: 'sqlite:velquist.db' })
    await expect(getDatabase()).resolves.toBeDefined()
    expect(fake.invoke).toHaveBeenCalledTimes(2)
  })
})

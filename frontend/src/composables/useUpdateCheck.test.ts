import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell } from '../shell/testing/fakeShell'

afterEach(removeFakeShell)

const load = () => freshImport(() => import('./useUpdateCheck'))

describe('the update check', () => {
  it('keeps offering an update found once when later checks find nothing, and keeps a failure', async () => {
    const fake = installFakeShell()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { useUpdateCheck } = await load()
    const { state, checkForUpdate } = useUpdateCheck()

    fake.answers.set('plugin:updater|check', { ok: { version: '0.2.0', body: 'Faster merges' } })
    await checkForUpdate()
    fake.answers.set('plugin:updater|check', { ok: null })
    await checkForUpdate()
    expect(state).toMatchObject({
      updateAvailable: true,
      newVersion: '0.2.0',
      releaseNotes: 'Faster merges',
      error: null,
    })

    fake.answers.set('plugin:updater|check', { err: 'the update server answered 503' })
    await checkForUpdate()
    expect(state).toMatchObject({ updateAvailable: true, newVersion: '0.2.0', error: 'the update server answered 503' })
    expect(warn).toHaveBeenCalledWith('[updater] Check failed:', 'the update server answered 503')
  })

  it('installs only a pending update, then restarts; a failed install can be tried again', async () => {
    const fake = installFakeShell()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { useUpdateCheck } = await load()
    const { state, checkForUpdate, downloadAndInstall } = useUpdateCheck()
    const calls = () => fake.invoke.mock.calls.map(([name]) => name)

    await downloadAndInstall()
    expect(calls()).toEqual([])

    fake.answers.set('plugin:updater|check', { ok: { version: '0.2.0' } })
    await checkForUpdate()
    fake.answers.set('plugin:updater|download_and_install', { err: 'bad signature' })
    await downloadAndInstall()
    expect(state).toMatchObject({ downloading: false, error: 'bad signature' })
    expect(calls()).not.toContain('plugin:process|restart')

    fake.answers.set('plugin:updater|download_and_install', { ok: null })
    await downloadAndInstall()
    expect(calls().slice(-2)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart'])
  })
})

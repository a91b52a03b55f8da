import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from '../../shell/testing/fakeShell'

let shell: FakeShell
beforeEach(() => {
  shell = installFakeShell()
  shell.invoke.mockImplementation(async (name, args) => {
    const a = args as Record<string, string>
    if (name === 'save_dropped_file') return `/tmp/ve/shell-ab/${a.filename}`
    return null
  })
})
afterEach(removeFakeShell)

const drop = (...files: File[]) =>
  ({ dataTransfer: { files, types: ['Files'] }, preventDefault: () => {} }) as unknown as DragEvent
const calls = (name: string) =>
  shell.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a as Record<string, string>)

async function shellDrop() {
  const { useTerminalDrop } = await freshImport(() => import('./useTerminalDrop'))
  const typed: string[] = []
  const drop = useTerminalDrop(
    () => 'shell-ab12-1700000000000',
    (text) => typed.push(text),
  )
  return { drop, typed }
}

describe('files dropped on a shell terminal', () => {
  it('types the saved paths quoted, one space apart, with nothing after them', async () => {
    const { drop: d, typed } = await shellDrop()
    await d.onDrop(drop(new File(['a'], 'plain.txt'), new File(['b'], 'my file.txt'), new File(['c'], 'x.$(reboot)')))
    expect(typed).toEqual(["/tmp/ve/shell-ab/plain.txt '/tmp/ve/shell-ab/my file.txt' '/tmp/ve/shell-ab/x.$(reboot)'"])
    expect(calls('save_dropped_file').map((a) => a.workstreamId)).toEqual(Array(3).fill('shell-ab12-1700000000000'))
  })

  it('refuses a drop holding a file over the limit before reading any of it', async () => {
    const { drop: d, typed } = await shellDrop()
    const huge = new File([], 'disk.img')
    Object.defineProperty(huge, 'size', { value: 300 * 1024 * 1024 })
    huge.arrayBuffer = () => Promise.reject(new Error('a file over the limit was read'))
    await d.onDrop(drop(new File(['a'], 'a.txt'), huge))
    expect(d.error.value).toBe('Attachment too large: disk.img is 300 MiB (limit 100 MiB)')
    expect(calls('save_dropped_file')).toEqual([])
    expect(typed).toEqual([])
  })

  it('keeps the shell’s files until the shell lets them go', async () => {
    const { drop: d } = await shellDrop()
    await d.onDrop(drop(new File(['a'], 'a.txt')))
    expect(calls('cleanup_attachment_temps')).toHaveLength(1) // files of an earlier run of the app
    d.release()
    expect(calls('cleanup_attachment_temps')).toEqual([
      { workstreamId: 'shell-ab12-1700000000000' },
      { workstreamId: 'shell-ab12-1700000000000' },
    ])
  })
})

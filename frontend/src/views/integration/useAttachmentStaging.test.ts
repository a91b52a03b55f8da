/// <reference types="node" />
import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { effectScope } from 'vue'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from '../../shell/testing/fakeShell'
import {
  ATTACHMENT_LIMIT,
  extensionBadge,
  fileExtension,
  isMediaFile,
  mimeTypeForPath,
  shortName,
  thumbnailType,
  tooLargeMessage,
} from './attachmentRules'

let shell: FakeShell
let saved: { id: string; name: string; data: string }[]
let cleaned: string[]

beforeEach(() => {
  shell = installFakeShell()
  saved = []
  cleaned = []
  let n = 0
  shell.invoke.mockImplementation(async (name, args) => {
    const a = args as Record<string, string>
    if (name === 'save_dropped_file' || name === 'save_clipboard_image') {
      const given = a.filename ?? `clipboard.${a.extension}`
      if (given.startsWith('broken')) throw 'Failed to write dropped file: disk full'
      saved.push({ id: a.workstreamId!, name: given, data: atob(a.data!) })
      return `/tmp/ve/${a.workstreamId!.slice(0, 8)}/${String(n++).padStart(8, '0')}.${given.split('.').pop()}`
    }
    if (name === 'cleanup_attachment_temps') cleaned.push(a.workstreamId!)
    if (name === 'plugin:fs|read_file') throw 'forbidden path'
    return null
  })
})
afterEach(removeFakeShell)

async function load() {
  const staging = await freshImport(() => import('./useAttachmentStaging'))
  const folders = await import('./stagingFolders')
  return { ...staging, ...folders }
}

/** A bar inside its own effect scope, so closing the view can be played by stopping the scope. */
async function bar(stagingId = () => 'prompt-staging') {
  const { useAttachmentStaging, ...rest } = await load()
  const scope = effectScope()
  const staging = scope.run(() => useAttachmentStaging({ stagingId, startFolder: () => '/r/shop' }))!
  return { staging, close: () => scope.stop(), ...rest }
}

function huge(name: string): File {
  const file = new File([], name)
  Object.defineProperty(file, 'size', { value: ATTACHMENT_LIMIT + 1 })
  file.arrayBuffer = () => Promise.reject(new Error('a file over the limit was read'))
  return file
}

const drop = (...files: File[]) =>
  ({ dataTransfer: { files, types: ['Files'] }, preventDefault: () => {} }) as unknown as DragEvent
const paste = (...items: { type: string; file?: File; kind?: string }[]) => {
  let prevented = false
  const event = {
    clipboardData: {
      types: items.map((i) => (i.kind === 'string' ? i.type : 'Files')),
      items: items.map((i) => ({ kind: i.kind ?? 'file', type: i.type, getAsFile: () => i.file ?? null })),
    },
    preventDefault: () => (prevented = true),
  } as unknown as ClipboardEvent
  return { event, prevented: () => prevented }
}

describe('attachment naming', () => {
  it.each([
    ['/r/shop/Shot.PNG', 'Shot.PNG', 'png', true, 'PN', 'image/png', 'image/png'],
    ['/r/shop/clip.mov', 'clip.mov', 'mov', true, 'MO', 'image/png', 'application/octet-stream'],
    ['/r/shop/report.final.pdf', 'report.final.pdf', 'pdf', false, 'PD', 'image/png', 'application/octet-stream'],
    ['/r/shop/logo.svg', 'logo.svg', 'svg', true, 'SV', 'image/svg+xml', 'image/svg+xml'],
    ['/r/shop/Makefile', 'Makefile', '/r/shop/makefile', false, '', 'image/png', 'application/octet-stream'],
    ['notes', 'notes', 'notes', false, '', 'image/png', 'application/octet-stream'],
  ])('%s', (path, name, extension, media, badge, thumbnail, mime) => {
    expect([
      shortName(path),
      fileExtension(path),
      isMediaFile(path),
      extensionBadge(shortName(path)),
      thumbnailType(path),
      mimeTypeForPath(path),
    ]).toEqual([name, extension, media, badge, thumbnail, mime])
  })

  it('reads a file as the standard Base64 the back end takes, padding included', async () => {
    const { readForUpload } = await import('./attachmentRules')
    const bytes = Uint8Array.from({ length: 100_000 }, (_, i) => (i * 7919) & 0xff)
    const expected = Buffer.from(bytes).toString('base64')
    expect(await readForUpload(new Blob([bytes]), 'x.bin')).toBe(expected)
    expect(await readForUpload(new Blob([bytes.subarray(0, 4)]), 'x.bin')).toBe(
      Buffer.from(bytes.subarray(0, 4)).toString('base64'),
    )
    expect(await readForUpload(new Blob([]), 'empty.txt')).toBe('')
  })

  it.each([
    [150 * 1024 * 1024, 'Attachment too large: big.iso is 150 MiB (limit 100 MiB)'],
    [ATTACHMENT_LIMIT + 1536 * 1024, 'Attachment too large: big.iso is 101.5 MiB (limit 100 MiB)'],
    [3 * 1024 ** 3, 'Attachment too large: big.iso is 3 GiB (limit 100 MiB)'],
  ])('a file of %d bytes is refused as "%s"', (size, message) => expect(tooLargeMessage('big.iso', size)).toBe(message))
})

describe('staging in a prompt bar', () => {
  it('stages each path once, in order, media with a thumbnail of the dropped bytes', async () => {
    const { staging } = await bar()
    await staging.handleDrop(drop(new File(['png'], 'shot.png'), new File(['t'], 'notes.txt')))
    await staging.addFiles(['/r/shop/cart.ts', '/r/shop/cart.ts', staging.attachedFiles.value[0]!.path])
    expect(saved.map((s) => [s.id, s.name, s.data])).toEqual([
      ['prompt-staging', 'shot.png', 'png'],
      ['prompt-staging', 'notes.txt', 't'],
    ])
    const files = staging.attachedFiles.value
    expect(files.map((f) => [f.name, f.label, f.isMedia, !!f.thumbnailUrl])).toEqual([
      ['00000000.png', 'shot.png', true, true],
      ['00000001.txt', 'notes.txt', false, false],
      ['cart.ts', undefined, false, false],
    ])
    expect(staging.paths()).toEqual([
      '/tmp/ve/prompt-s/00000000.png',
      '/tmp/ve/prompt-s/00000001.txt',
      '/r/shop/cart.ts',
    ])
    staging.removeFile(1)
    expect(staging.paths()).toEqual(['/tmp/ve/prompt-s/00000000.png', '/r/shop/cart.ts'])
  })

  it('a picked image the shell may not read is staged without a thumbnail', async () => {
    const { staging } = await bar()
    const pick = shell.invoke.getMockImplementation()!
    shell.invoke.mockImplementation((name, args) =>
      name === 'plugin:dialog|open' ? Promise.resolve(['/home/me/pics/cat.jpg']) : pick(name, args),
    )
    await staging.handleAttach()
    expect(staging.attachedFiles.value).toEqual([{ path: '/home/me/pics/cat.jpg', name: 'cat.jpg', isMedia: true }])
    expect(shell.invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { multiple: true, directory: false, defaultPath: '/r/shop', title: 'Attach files' },
    })
  })

  it('refuses a drop holding a file over the limit before reading or saving any of it', async () => {
    const { staging } = await bar()
    await staging.handleDrop(drop(new File(['a'], 'a.txt'), huge('disk.img')))
    expect(staging.error.value).toBe(`Attachment too large: disk.img is 100.0 MiB (limit 100 MiB)`)
    expect(saved).toEqual([])
    expect(staging.attachedFiles.value).toEqual([])
  })

  it('stages nothing of a drop when one save fails, and keeps what was staged before', async () => {
    const { staging } = await bar()
    await staging.addFiles(['/r/shop/cart.ts'])
    await staging.handleDrop(drop(new File(['a'], 'a.txt'), new File(['b'], 'broken.txt'), new File(['c'], 'c.txt')))
    expect(staging.error.value).toBe('Failed to write dropped file: disk full')
    expect(saved.map((s) => s.name)).toEqual(['a.txt'])
    expect(staging.paths()).toEqual(['/r/shop/cart.ts'])
  })

  it('stages a pasted image as .jpg and lets a paste of text through', async () => {
    const { staging } = await bar(() => 'w-1234567-aaaa')
    const text = paste({ type: 'text/plain', kind: 'string' })
    expect(await staging.handlePaste(text.event)).toBe(false)
    expect(text.prevented()).toBe(false)
    const image = paste(
      { type: 'text/html', kind: 'string' },
      { type: 'image/jpeg', file: new File(['jpg'], 'image.jpeg') },
    )
    expect(await staging.handlePaste(image.event)).toBe(true)
    expect(image.prevented()).toBe(true)
    expect(saved).toEqual([{ id: 'w-1234567-aaaa', name: 'clipboard.jpg', data: 'jpg' }])
    expect(staging.attachedFiles.value.map((f) => [f.name, f.label, f.isMedia])).toEqual([
      ['00000000.jpg', 'Pasted image.jpg', true],
    ])
  })

  it('reads the clipboard itself for the empty paste WebKitGTK gives a bare image, and only then', async () => {
    const { staging } = await bar()
    let reads = 0
    const image = { types: ['image/png'], getType: async () => new Blob(['png'], { type: 'image/png' }) }
    Object.defineProperty(navigator, 'clipboard', {
      value: { read: async () => (reads++, [image]) },
      configurable: true,
    })
    expect(await staging.handlePaste(paste({ type: 'text/plain', kind: 'string' }).event)).toBe(false)
    expect(reads).toBe(0)
    expect(await staging.handlePaste(paste().event)).toBe(true)
    expect(reads).toBe(1)
    expect(saved).toEqual([{ id: 'prompt-staging', name: 'clipboard.png', data: 'png' }])
  })
})

describe('cleaning staging folders', () => {
  it('keeps the folder while the run that was given its files is going, and removes it after', async () => {
    const { staging } = await bar()
    await staging.handleDrop(drop(new File(['a'], 'a.txt')))
    expect(cleaned).toEqual(['prompt-staging']) // files left by an earlier run of the app
    let end!: () => void
    staging.sent(new Promise<void>((resolve) => (end = resolve)))
    await flushPromises()
    expect(staging.attachedFiles.value).toEqual([])
    expect(cleaned).toEqual(['prompt-staging'])
    end()
    await flushPromises()
    expect(cleaned).toEqual(['prompt-staging', 'prompt-staging'])
  })

  it('a send holds the folder from its start, so the bar closing before the run has begun removes nothing', async () => {
    // A first prompt: the empty bar gives way to the new workstream's bar while the start is going.
    const { staging, close } = await bar()
    await staging.handleDrop(drop(new File(['a'], 'a.txt')))
    cleaned = []
    const handOff = staging.handOff()
    close()
    await flushPromises()
    expect(cleaned).toEqual([])
    let end!: () => void
    handOff.done(new Promise<void>((resolve) => (end = resolve)))
    await flushPromises()
    expect(cleaned).toEqual([])
    end()
    await flushPromises()
    expect(cleaned).toEqual(['prompt-staging'])

    // A send that failed lets go at once; the bar still holding the files keeps the folder.
    const again = await bar()
    await again.staging.handleDrop(drop(new File(['b'], 'b.txt')))
    cleaned = []
    again.staging.handOff().failed()
    await flushPromises()
    expect(cleaned).toEqual([])
    expect(again.staging.paths()).toHaveLength(1)
    again.close()
    expect(cleaned).toEqual(['prompt-staging'])
  })

  it('removes a closed view’s unsent files, but not while another view still holds the folder', async () => {
    const { useAttachmentStaging } = await load()
    const [one, two] = [effectScope(), effectScope()]
    const a = one.run(() => useAttachmentStaging({ stagingId: () => 'prompt-staging', startFolder: () => null }))!
    const b = two.run(() => useAttachmentStaging({ stagingId: () => 'prompt-staging', startFolder: () => null }))!
    await a.handleDrop(drop(new File(['a'], 'a.txt')))
    await b.handleDrop(drop(new File(['b'], 'b.txt')))
    cleaned = []
    one.stop()
    expect(cleaned).toEqual([])
    two.stop()
    expect(cleaned).toEqual(['prompt-staging'])
  })

  it('shares a folder between ids with the same first eight characters', async () => {
    const { holdStaging, releaseStaging, stagingFolderOf } = await load()
    expect([
      stagingFolderOf('shell-ab12-1700000000001'),
      stagingFolderOf('scratch-staging'),
      stagingFolderOf('ääääääääää'),
    ]).toEqual(['shell-ab', 'scratch-', 'ääääääää'])
    await holdStaging('shell-ab12-1700000000001', 'one')
    await holdStaging('shell-ab99-1700000000002', 'two')
    cleaned = []
    releaseStaging('shell-ab12-1700000000001', 'one')
    expect(cleaned).toEqual([])
    releaseStaging('shell-ab99-1700000000002', 'two')
    expect(cleaned).toEqual(['shell-ab99-1700000000002'])
  })

  it('never removes a workstream’s own folder (archiving does)', async () => {
    const { staging, close } = await bar(() => '3fa1c2d7-0000-4000-8000-000000000000')
    await staging.handleDrop(drop(new File(['a'], 'a.txt')))
    staging.sent(Promise.resolve())
    await staging.handleDrop(drop(new File(['b'], 'b.txt')))
    close()
    await flushPromises()
    expect(saved).toHaveLength(2)
    expect(cleaned).toEqual([])
  })
})

import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  afterAdd,
  ATTACHMENT_LIMIT,
  clipboardExtension,
  mimeTypeOf,
  sendAction,
  type Attachment,
} from './TerminalAttachmentsRules'

const calls = vi.hoisted(() => ({
  saved: [] as string[],
  written: [] as string[],
  sent: [] as unknown[],
  followUps: [] as unknown[],
}))
vi.mock('../../shell/api', () => ({
  api: {
    saveDroppedFile: vi.fn(async (_ws: string, data: string, name: string) => {
      calls.saved.push(atob(data))
      return `/tmp/ve/ws/${name}`
    }),
    saveClipboardImage: vi.fn(async (_ws: string, _data: string, ext: string) => `/tmp/ve/ws/paste.${ext}`),
    ptyWrite: vi.fn(async (_id: string, text: string) => void calls.written.push(text)),
    agentSendMessage: vi.fn(async (...args: unknown[]) => void calls.sent.push(args)),
  },
}))
vi.mock('../../stores/workstreams/workstreamStarting', () => ({
  useWorkstreamStartingStore: () => ({ sendFollowUp: async (...args: unknown[]) => void calls.followUps.push(args) }),
}))

const file = (path: string, isImage = /\.png$/.test(path)): Attachment => ({
  id: path,
  path,
  name: path.split('/').pop()!,
  isImage,
})
const png = file('/tmp/ve/shot.png')
const notes = file('/tmp/ve/my notes.txt')

describe('attachment rules', () => {
  it.each([
    ['a.PNG', 'image/png'],
    ['b.jpeg', 'image/jpeg'],
    ['c.svg', 'image/svg+xml'],
    ['d.ico', 'image/x-icon'],
    ['dir.png/readme', 'application/octet-stream'],
    ['Makefile', 'application/octet-stream'],
  ])('%s has the media type %s', (path, type) => expect(mimeTypeOf(path)).toBe(type))

  it.each([
    ['image/jpeg', 'jpg'],
    ['image/webp', 'webp'],
    ['image/', 'png'],
  ])('a pasted %s is saved as .%s', (type, ext) => expect(clipboardExtension(type)).toBe(ext))

  const terminal = (agentCli: string, ptySessionId?: string) => ({ agentCli, terminalMode: true, ptySessionId })
  it.each([
    ['claude keeps an image for the send button', terminal('claude', 'pty'), [png, notes], { kind: 'keep' }],
    [
      'claude types @paths, quoted, without one',
      terminal('claude', 'pty'),
      [notes],
      { kind: 'type', text: "@'/tmp/ve/my notes.txt' " },
    ],
    ['codex keeps an image too', terminal('codex', 'pty'), [png, notes], { kind: 'keep' }],
    [
      'opencode types bare paths without one',
      terminal('opencode', 'pty'),
      [notes],
      { kind: 'type', text: "'/tmp/ve/my notes.txt' " },
    ],
    [
      'a CLI that takes no image types bare paths, images too',
      terminal('cursor', 'pty'),
      [png, notes],
      { kind: 'type', text: "/tmp/ve/shot.png '/tmp/ve/my notes.txt' " },
    ],
    ['nothing is typed without a session', terminal('codex'), [notes], { kind: 'keep' }],
    [
      'nothing is typed in chat mode',
      { agentCli: 'codex', terminalMode: false, ptySessionId: 'pty' },
      [notes],
      { kind: 'keep' },
    ],
  ])('after a drop: %s', (_name, ctx, tray, next) => expect(afterAdd(ctx, tray)).toEqual(next))

  const imageMessage = {
    kind: 'message',
    prompt: 'See attached files',
    attachments: [
      { path: '/tmp/ve/shot.png', mimeType: 'image/png', isImage: true },
      { path: '/tmp/ve/my notes.txt', mimeType: 'application/octet-stream', isImage: false },
    ],
  }
  it.each([
    [
      'claude with an image sends one message',
      terminal('claude', 'pty'),
      {
        kind: 'message',
        prompt: 'See attached files',
        attachments: [
          { path: '/tmp/ve/shot.png', mimeType: 'image/png', isImage: true },
          { path: '/tmp/ve/my notes.txt', mimeType: 'application/octet-stream', isImage: false },
        ],
      },
    ],
    ['codex with an image sends one message', terminal('codex', 'pty'), imageMessage],
    ['opencode with an image sends one message', terminal('opencode', 'pty'), imageMessage],
    [
      'a CLI that takes no image types the paths and Enter',
      terminal('cursor', 'pty'),
      { kind: 'type', text: "/tmp/ve/shot.png '/tmp/ve/my notes.txt'\r" },
    ],
    ['a terminal without a session only clears', terminal('codex'), { kind: 'none' }],
    [
      'chat mode follows up',
      { agentCli: 'codex', terminalMode: false },
      { kind: 'followUp', prompt: 'See attached files', paths: ['/tmp/ve/shot.png', '/tmp/ve/my notes.txt'] },
    ],
  ])('the send button: %s', (_name, ctx, action) => expect(sendAction(ctx, [png, notes])).toEqual(action))
})

describe('the attachment tray', () => {
  beforeEach(() => {
    setActivePinia(createPinia())
    for (const list of Object.values(calls)) list.length = 0
    URL.createObjectURL ??= () => 'blob:thumb'
    URL.revokeObjectURL ??= () => {}
  })

  async function mountTray(agentCli: string) {
    const TerminalAttachments = (await import('./TerminalAttachments.vue')).default
    return mount(TerminalAttachments, {
      props: { workstreamId: 'ws', agentCli, mode: 'terminal', ptySessionId: 'pty' },
    })
  }
  const dropOf = (...files: File[]) =>
    ({ dataTransfer: { files, types: ['Files'] }, preventDefault() {} }) as unknown as DragEvent

  it('on claude keeps a dropped PNG and text file, with a thumbnail, and sends them in one message', async () => {
    const wrapper = await mountTray('claude')
    await wrapper.vm.onDrop(dropOf(new File(['img'], 'shot.png'), new File(['hello'], 'notes.txt')))
    await flushPromises()
    expect(calls.saved).toEqual(['img', 'hello'])
    expect(calls.written).toEqual([])
    expect(wrapper.findAll('[data-testid="attachment"] .truncate').map((a) => a.text())).toEqual([
      'shot.png',
      'notes.txt',
    ])
    expect(wrapper.findAll('[data-testid="attachment-thumbnail"]')).toHaveLength(1)
    await wrapper.get('[data-testid="attachments-send"]').trigger('click')
    await flushPromises()
    expect(calls.sent).toEqual([
      [
        'pty',
        'See attached files',
        [
          { path: '/tmp/ve/ws/shot.png', mimeType: 'image/png', isImage: true },
          { path: '/tmp/ve/ws/notes.txt', mimeType: 'application/octet-stream', isImage: false },
        ],
        'claude',
      ],
    ])
    expect(wrapper.find('[data-testid="attachments-tray"]').exists()).toBe(false)
  })

  it('stays busy, with Send off, until the last dropped file is saved', async () => {
    const { api } = await import('../../shell/api')
    let finishSecond!: () => void
    vi.mocked(api.saveDroppedFile)
      .mockImplementationOnce(async (_ws, _data, name) => `/tmp/ve/ws/${name}`)
      .mockImplementationOnce(
        (_ws, _data, name) => new Promise((resolve) => (finishSecond = () => resolve(`/tmp/ve/ws/${name}`))),
      )
    const wrapper = await mountTray('claude')
    const dropped = wrapper.vm.onDrop(dropOf(new File(['img'], 'shot.png'), new File(['hello'], 'notes.txt')))
    await flushPromises()
    const root = () => wrapper.get('[data-testid="terminal-attachments"]')
    expect(root().attributes('aria-busy')).toBe('true')
    expect(wrapper.findAll('[data-testid="attachment"]')).toHaveLength(1)
    expect(wrapper.get('[data-testid="attachments-send"]').attributes('disabled')).toBeDefined()
    finishSecond()
    await dropped
    await flushPromises()
    expect(root().attributes('aria-busy')).toBeUndefined()
    expect(wrapper.findAll('[data-testid="attachment"]')).toHaveLength(2)
    expect(wrapper.get('[data-testid="attachments-send"]').attributes('disabled')).toBeUndefined()
  })

  it('on codex types dropped text files at the prompt, and sends an image in a message that names codex', async () => {
    const wrapper = await mountTray('codex')
    await wrapper.vm.onDrop(dropOf(new File(['t'], 'notes.txt'), new File(['x'], "it's.txt")))
    await flushPromises()
    expect(calls.written).toEqual(["/tmp/ve/ws/notes.txt '/tmp/ve/ws/it'\\''s.txt' "])
    expect(wrapper.find('[data-testid="attachments-tray"]').exists()).toBe(false)
    await wrapper.vm.onDrop(dropOf(new File(['img'], 'shot.png')))
    await flushPromises()
    expect(calls.written).toHaveLength(1)
    await wrapper.get('[data-testid="attachments-send"]').trigger('click')
    await flushPromises()
    expect(calls.sent).toEqual([
      ['pty', 'See attached files', [{ path: '/tmp/ve/ws/shot.png', mimeType: 'image/png', isImage: true }], 'codex'],
    ])
  })

  it('refuses a file over the limit without reading it, and still saves the others', async () => {
    const wrapper = await mountTray('claude')
    const huge = new File([], 'huge.bin')
    Object.defineProperty(huge, 'size', { value: ATTACHMENT_LIMIT * 1.5 })
    huge.arrayBuffer = () => Promise.reject(new Error('read a file that is too large'))
    await wrapper.vm.onDrop(dropOf(huge, new File(['img'], 'shot.png')))
    await flushPromises()
    expect(wrapper.get('[data-testid="attachments-error"]').text()).toBe(
      'Attachment too large: huge.bin is 150 MiB (limit 100 MiB)',
    )
    expect(calls.saved).toEqual(['img'])
    expect(wrapper.findAll('[data-testid="attachment"]')).toHaveLength(1)
  })

  it('pastes the first clipboard image as a .jpg and answers whether one was added', async () => {
    const wrapper = await mountTray('claude')
    const items = [
      { types: ['text/plain'], getType: async () => new Blob(['t']) },
      { types: ['image/jpeg'], getType: async () => new Blob(['jpg'], { type: 'image/jpeg' }) },
    ]
    Object.defineProperty(navigator, 'clipboard', { value: { read: async () => items }, configurable: true })
    expect(await wrapper.vm.handlePaste()).toBe(true)
    await flushPromises()
    expect(wrapper.get('[data-testid="attachment"]').text()).toContain('paste.jpg')
    Object.defineProperty(navigator, 'clipboard', {
      value: { read: async () => items.slice(0, 1) },
      configurable: true,
    })
    expect(await wrapper.vm.handlePaste()).toBe(false)
    Object.defineProperty(navigator, 'clipboard', {
      value: { read: () => Promise.reject(new Error('denied')) },
      configurable: true,
    })
    expect(await wrapper.vm.handlePaste()).toBe(false)
  })
})

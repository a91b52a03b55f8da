import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ChatMessage } from '../../shell/db/workstreamMessages'
import { elapsedLabel, toolDetail } from './chat/chatRules'
import type OutputPanelView from './OutputPanel.vue'

let OutputPanel: typeof OutputPanelView
beforeAll(async () => {
  OutputPanel = (await import('./OutputPanel.vue')).default
}, 60_000)
afterEach(() => vi.useRealTimers())
// happy-dom lays nothing out, so its observer never reports a row near: without one every row is.
beforeEach(() => vi.stubGlobal('IntersectionObserver', undefined))
afterEach(() => vi.unstubAllGlobals())

const panel = (messages: ChatMessage[], extra: Record<string, unknown> = {}) =>
  mount(OutputPanel, { props: { messages, status: 'complete', ...extra } })

describe('tool details', () => {
  it.each([
    ['Read', '/a/b/c/d.rs', 'c/d.rs'],
    ['Read', 'src/x.ts', 'src/x.ts'],
    ['Bash', 'x'.repeat(100), `${'x'.repeat(77)}...`],
    ['Bash', 'x'.repeat(80), 'x'.repeat(80)],
    ['Grep', '/a/b/c/needle', '/a/b/c/needle'],
    ['Edit', '/r/src/lib/a.ts', 'lib/a.ts'],
    ['Task', 'explore the code', 'explore the code'],
    ['Edit', '', ''],
  ])('%s %s -> %s', (tool, content, detail) => {
    expect(toolDetail(tool, content)).toBe(detail)
  })

  it.each([
    [0, ''],
    [1, '1s'],
    [45, '45s'],
    [60, '1m 0s'],
    [75, '1m 15s'],
  ])('%i seconds waited read %s', (seconds, label) => {
    expect(elapsedLabel(seconds)).toBe(label)
  })
})

describe('the transcript', () => {
  it('renders text as markdown, a collapsed thinking row and a shortened Read', async () => {
    const wrapper = panel([
      { type: 'text', content: 'Hello **there**\nnext line' },
      { type: 'thinking', content: 'I should read  the file' },
      { type: 'tool', content: '/a/b/c/d.rs', toolName: 'Read' },
    ])
    await flushPromises()
    expect(wrapper.get('.velquist-markdown').html()).toContain('<strong>there</strong><br>')
    const thinking = wrapper.get('[data-testid="thinking-row"]')
    expect(thinking.text()).toContain('Thinking')
    expect(thinking.text()).toContain('5 words')
    expect(thinking.text()).not.toContain('I should read')
    await thinking.get('[aria-label="Expand thinking"]').trigger('click')
    expect(thinking.text()).toContain('I should read')
    await thinking.get('[title="Replay thinking in RSVP reader"]').trigger('click')
    expect(wrapper.emitted('replayThinking')).toEqual([['I should read  the file']])
    expect(wrapper.get('[data-testid="tool-row"]').text()).toMatch(/R\s*Read\s*c\/d\.rs/)
  })

  it('shows raw HTML from an agent as text and never as elements', async () => {
    const wrapper = panel([{ type: 'text', content: 'see <script>alert(1)</script> <img src=x onerror=alert(2)> [x](javascript:alert(3))' }])
    await flushPromises()
    const body = wrapper.get('.velquist-markdown')
    expect(body.find('script').exists()).toBe(false)
    expect(body.find('img').exists()).toBe(false)
    expect(body.text()).toContain('<script>alert(1)</script>')
    expect(body.find('a[href^="javascript"]').exists()).toBe(false)
  })

  it('opens links through the opener facility, never by navigating', async () => {
    const { installFakeShell, removeFakeShell } = await import('../../shell/testing/fakeShell')
    const fake = installFakeShell()
    vi.resetModules()
    const Fresh = (await import('./OutputPanel.vue')).default
    const wrapper = mount(Fresh, { props: { messages: [{ type: 'text', content: 'see https://example.com/docs' }], status: 'complete' } })
    await flushPromises()
    const link = wrapper.get('a')
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    link.element.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    expect(fake.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://example.com/docs' })
    removeFakeShell()
  })

  it('shows the failure banner, questions that answer by label, follow-ups and status lines', async () => {
    const wrapper = panel(
      [
        { type: 'error', content: 'spawn failed:\n  no such CLI' },
        {
          type: 'question',
          content: '{}',
          toolName: 'AskUserQuestion',
          questions: [{ question: 'Which store?', options: [{ label: 'Redis', description: 'd'.repeat(70) }, { label: 'SQLite', description: '' }] }],
        },
        { type: 'status', content: '> fix the tests' },
        { type: 'status', content: 'Cost: $0.0123' },
        { type: 'file_change', content: 'Edit', filePath: 'a.ts' },
      ],
      { status: 'error' },
    )
    expect(wrapper.find('[data-testid="spawn-failed"]').text()).toBe('Spawn failed — see error details below')
    expect(wrapper.get('pre').text()).toBe('spawn failed:\n  no such CLI')
    const options = wrapper.findAll('[data-action="option"]')
    expect(options.map((o) => o.text())).toEqual([`Redis — ${'d'.repeat(60)}...`, 'SQLite'])
    await options[0]!.trigger('click')
    expect(wrapper.emitted('selectOption')).toEqual([['Redis']])
    expect(wrapper.get('[data-testid="follow-up"]').text()).toBe('Follow-upfix the tests')
    expect(wrapper.text()).toContain('Cost: $0.0123')
    expect(wrapper.findAll('[data-type="file_change"]')).toHaveLength(0)
  })

  it('draws file changes in line when asked (a chat without an activity list)', () => {
    const wrapper = panel([{ type: 'text', content: 'Fixing it.' }, { type: 'file_change', content: 'Edit', filePath: 'src/a.ts' }], { showFileChanges: true })
    const row = wrapper.get('[data-testid="file-change-row"]')
    expect(row.text()).toContain('src/a.ts')
    expect(row.text()).toContain('Edit')
  })

  it('while starting shows the phase and the time waited', async () => {
    vi.useFakeTimers()
    const wrapper = panel([], { status: 'active', spawning: true, spawnPhase: 'worktree' })
    expect(wrapper.get('[data-testid="chat-waiting"]').text()).toBe('Creating workspace...')
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(wrapper.get('[data-testid="chat-waited"]').text()).toBe('1s')
    vi.advanceTimersByTime(74_000)
    await flushPromises()
    expect(wrapper.get('[data-testid="chat-waited"]').text()).toBe('1m 15s')
    await wrapper.setProps({ status: 'complete', spawning: false })
    expect(wrapper.text()).toContain('No output recorded for this session')
  })

  it('says it loads while the stored messages are read, and empty only once they are known to be none', async () => {
    const wrapper = panel([], { loading: true })
    expect(wrapper.get('[data-testid="chat-loading"]').text()).toBe('Loading messages...')
    expect(wrapper.find('[data-testid="chat-empty"]').exists()).toBe(false)
    await wrapper.setProps({ loading: false })
    expect(wrapper.find('[data-testid="chat-loading"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="chat-empty"]').text()).toBe('No output recorded for this session')
    await wrapper.setProps({ loading: true, messages: [{ type: 'text', content: 'kept' }] })
    expect(wrapper.find('[data-testid="chat-loading"]').exists()).toBe(false)
  })

  it.each([
    ['thinking streams', { thinkingText: 'Let me look' }, 'Thinking...'],
    ['a follow-up is sent', { processing: true }, 'Waiting for output...'],
    ['nothing came yet', {}, 'Waiting for output...'],
  ])('shows one waiting line while %s', (_, extra, line) => {
    const wrapper = panel([], { status: 'active', ...extra })
    const lines = [...wrapper.findAll('[data-testid="chat-waiting"] span:not([aria-hidden])'), ...wrapper.findAll('[data-testid="chat-working"]')]
    expect(lines.map((l) => l.text())).toEqual([line])
  })

  it('folds a long follow-up and a long prompt to their first lines with a toggle', async () => {
    const paste = Array.from({ length: 2000 }, (_, i) => `line ${i + 1}`).join('\n')
    const wrapper = panel([{ type: 'status', content: `> ${paste}` }], { prompt: paste })
    const [prompt, followUp] = wrapper.findAll('[data-testid="folded-text"]')
    for (const block of [prompt!, followUp!]) {
      expect(block.get('p').text().split('\n')).toEqual(Array.from({ length: 12 }, (_, i) => `line ${i + 1}`))
      expect(block.get('[data-action="fold"]').text()).toBe('Show all 2,000 lines')
    }
    await followUp!.get('[data-action="fold"]').trigger('click')
    expect(followUp!.get('p').text().split('\n')).toHaveLength(2000)
    expect(followUp!.get('[data-action="fold"]').text()).toBe('Show less')
    expect(prompt!.get('p').text().split('\n')).toHaveLength(12)
  })

  it('re-renders a streaming reply at most once per frame', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback))
    const message: ChatMessage = { type: 'text', content: 'a' }
    const wrapper = panel([message], { status: 'active' })
    await flushPromises()
    const text = () => wrapper.get('.velquist-markdown').text()
    for (const chunk of ['b', 'c', 'd']) {
      await wrapper.setProps({ messages: [{ ...message, content: message.content + chunk }] })
      message.content += chunk
    }
    expect(text()).toBe('a')
    const pending = frames.splice(0)
    pending.forEach((frame) => frame(0))
    await flushPromises()
    expect(text()).toBe('abcd')
  })

  it('renders only the rows near the screen; the others are placeholders', async () => {
    const observed: Element[] = []
    let report: ((entries: Partial<IntersectionObserverEntry>[]) => void) | undefined
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: (entries: Partial<IntersectionObserverEntry>[]) => void) {
          report = callback
        }
        observe(element: Element) {
          observed.push(element)
        }
        unobserve() {}
        disconnect() {}
      },
    )
    const messages: ChatMessage[] = Array.from({ length: 200 }, (_, i) => ({ type: 'text', content: `message **${i}**` }))
    const wrapper = panel(messages)
    await flushPromises()
    // Only the last (the one that grows) renders before the observer speaks.
    expect(wrapper.findAll('.velquist-markdown')).toHaveLength(1)
    report!(observed.slice(190, 199).map((target) => ({ target, isIntersecting: true })))
    await flushPromises()
    expect(wrapper.findAll('.velquist-markdown')).toHaveLength(10)
    expect(wrapper.findAll('strong').map((b) => b.text()).slice(0, 2)).toEqual(['190', '191'])
  })
})

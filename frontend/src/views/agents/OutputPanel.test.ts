import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { ChatMessage } from '../../shell/db/workstreamMessages'
import { elapsedLabel, estimatedHeight, toolDetail } from './chat/chatRules'
import type OutputPanelView from './OutputPanel.vue'

let OutputPanel: typeof OutputPanelView
beforeAll(async () => {
  OutputPanel = (await import('./OutputPanel.vue')).default
}, 60_000)
afterEach(() => vi.useRealTimers())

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
    const wrapper = panel([
      { type: 'text', content: 'see <script>alert(1)</script> <img src=x onerror=alert(2)> [x](javascript:alert(3))' },
    ])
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
    const wrapper = mount(Fresh, {
      props: { messages: [{ type: 'text', content: 'see https://example.com/docs' }], status: 'complete' },
    })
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
          questions: [
            {
              question: 'Which store?',
              options: [
                { label: 'Redis', description: 'd'.repeat(70) },
                { label: 'SQLite', description: '' },
              ],
            },
          ],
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
    const wrapper = panel(
      [
        { type: 'text', content: 'Fixing it.' },
        { type: 'file_change', content: 'Edit', filePath: 'src/a.ts' },
      ],
      { showFileChanges: true },
    )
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
    const lines = [
      ...wrapper.findAll('[data-testid="chat-waiting"] span:not([aria-hidden])'),
      ...wrapper.findAll('[data-testid="chat-working"]'),
    ]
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
    // The store grows the reply in place, as here.
    const message = reactive<ChatMessage>({ type: 'text', content: 'a' })
    const wrapper = panel([message], { status: 'active' })
    await flushPromises()
    const text = () => wrapper.get('.velquist-markdown').text()
    for (const chunk of ['b', 'c', 'd']) {
      message.content += chunk
      await flushPromises()
    }
    expect(text()).toBe('a')
    const pending = frames.splice(0)
    pending.forEach((frame) => frame(0))
    await flushPromises()
    expect(text()).toBe('abcd')
  })

  it('draws a change that came while the one before it was being drawn', async () => {
    const frames: FrameRequestCallback[] = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback))
    const message = reactive<ChatMessage>({ type: 'text', content: 'a' })
    const wrapper = panel([message], { status: 'active' })
    await flushPromises()
    const text = () => wrapper.get('.velquist-markdown').text()
    const runFrames = () => frames.splice(0).forEach((frame) => frame(0))
    message.content += 'b'
    await flushPromises()
    runFrames()
    // Drawn, and still timing its frame when the next chunk comes.
    message.content += 'c'
    await flushPromises()
    expect(text()).toBe('ab')
    for (let i = 0; i < 20 && text() !== 'abc'; i++) {
      await new Promise((resolve) => setTimeout(resolve, 20))
      runFrames()
      await flushPromises()
    }
    expect(text()).toBe('abc')
  })

  it('draws only the rows near the end of a long chat, and scrolled to the top reads older ones in front, keeping its place', async () => {
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      callback(0)
      return 1
    })
    const row = (i: number): ChatMessage => ({ type: 'text', content: `message **${i}**` })
    const messages = reactive<ChatMessage[]>(Array.from({ length: 200 }, (_, i) => row(i + 100)))
    const loadOlder = vi.fn(async () => {
      messages.unshift(...Array.from({ length: 100 }, (_, i) => row(i)))
      return 100
    })
    const wrapper = mount(OutputPanel, {
      props: { messages, status: 'complete', hasOlder: true, loadOlder },
      attachTo: document.body,
    })
    await flushPromises()
    const drawn = () => wrapper.findAll('strong').map((b) => Number(b.text()))
    // Opens at the latest message with about three screens of rows drawn, the rest as spacers.
    expect(drawn().at(-1)).toBe(299)
    expect(drawn().length).toBeLessThan(60)
    expect(drawn()).not.toContain(100)

    // The user scrolls to the very top of what is loaded.
    const box = wrapper.get('[data-testid="chat-output"] > div').element as HTMLElement
    let scrollTop = 0
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 800 })
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 20_000 })
    Object.defineProperty(box, 'scrollTop', {
      configurable: true,
      get: () => scrollTop,
      set: (v: number) => (scrollTop = v),
    })
    await wrapper.get('[data-testid="chat-output"] > div').trigger('scroll')
    await flushPromises()
    expect(loadOlder).toHaveBeenCalledTimes(1)
    // The row that was at the top (message 100) is where it was, now below the 100 read before it.
    const first = estimatedHeight({ content: 'message **0**' })
    expect(scrollTop).toBe(100 * first)
    expect(drawn()).toContain(100)
    expect(drawn()).not.toContain(299)
    wrapper.unmount()
  })
})

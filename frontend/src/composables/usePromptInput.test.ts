import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import type { SlashCommand } from '../shell/answers'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from '../shell/testing/fakeShell'
import type { AtProvider } from './useMentions'
import type { PromptInput } from './usePromptInput'

const review: SlashCommand = {
  name: 'review',
  source: 'claude',
  description: 'Review the change',
  template: 'Review $ARGUMENTS carefully, twice: $ARGUMENTS',
  hasArgs: true,
}
const plain: SlashCommand = {
  name: 'tidy',
  source: 'claude',
  description: 'Tidy up',
  template: 'Tidy the code',
  hasArgs: false,
}

let shell: FakeShell
beforeEach(() => {
  shell = installFakeShell()
  shell.answers.set('discover_commands', { ok: [review, plain] })
  shell.answers.set('list_project_files', { ok: ['src/cart.ts', 'src/web/page.ts', 'README.md'] })
})
afterEach(removeFakeShell)

async function mountInput(extra: { extraAtProviders?: AtProvider[] } = {}) {
  const onNativeCommand = vi.fn(async (_name: string) => {})
  const onSubmit = vi.fn()
  const projectPath = ref<string | null>('/r/shop')
  const agentCli = ref('claude')
  let input!: PromptInput
  // The bridge decides at load whether a shell is there, so the composer is loaded after the fake.
  const { usePromptInput } = await freshImport(() => import('./usePromptInput'))
  const Host = defineComponent({
    setup() {
      input = usePromptInput({ projectPath, agentCli, onNativeCommand, onSubmit, ...extra })
      return () =>
        h('textarea', {
          ref: input.textareaRef,
          value: input.prompt.value,
          onInput: input.handleInput,
          onKeydown: input.handleKeydown,
        })
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  await flushPromises()
  const field = wrapper.get('textarea').element as HTMLTextAreaElement
  /** Sets the text with the caret at "|" (at the end without one) and fires the input event. */
  const type = async (marked: string) => {
    const caret = marked.includes('|') ? marked.indexOf('|') : marked.length
    field.value = marked.replace('|', '')
    field.setSelectionRange(caret, caret)
    await wrapper.get('textarea').trigger('input')
  }
  const key = async (key: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init })
    field.dispatchEvent(event)
    await flushPromises()
    return event.defaultPrevented
  }
  return { wrapper, input, field, type, key, onNativeCommand, onSubmit, projectPath, agentCli }
}

describe('the slash menu', () => {
  it('opens for "/" at the start of any line, closes elsewhere, and offers the built-ins first', async () => {
    const { input, type } = await mountInput()
    await type('/')
    expect(input.slashActive.value).toBe(true)
    expect(input.slashResults.value.map((c) => c.name)).toEqual(['checkpoint', 'status', 'diff', 'review', 'tidy'])
    await type('fix the cart\n/rev')
    expect(input.slashResults.value.map((c) => c.name)).toEqual(['review'])
    await type('fix /rev')
    expect(input.slashActive.value).toBe(false)
  })

  it('moves the highlight with wrap-around, Escape closes it, and Enter there never submits', async () => {
    const { input, type, key, onSubmit } = await mountInput()
    await type('/')
    expect(await key('ArrowUp')).toBe(true)
    expect(input.slashSelectedIndex.value).toBe(4)
    await key('ArrowDown')
    expect(input.slashSelectedIndex.value).toBe(0)
    await key('ArrowDown')
    expect(await key('Escape')).toBe(true)
    expect(input.slashActive.value).toBe(false)
    await type('/tid')
    expect(await key('Enter')).toBe(true)
    expect(onSubmit).not.toHaveBeenCalled()
    expect(input.prompt.value).toBe('Tidy the code')
  })

  it('runs a built-in through the host, then removes its line and trims the text', async () => {
    const { input, type, key, onNativeCommand } = await mountInput()
    let finish!: () => void
    onNativeCommand.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)))
    await type('  keep this\n/stat|\n')
    await key('Tab')
    expect(onNativeCommand).toHaveBeenCalledWith('status')
    // The line stays until the host's handler is done.
    expect(input.prompt.value).toBe('  keep this\n/stat\n')
    finish()
    await flushPromises()
    expect(input.prompt.value).toBe('keep this')
  })

  it('a discovered command with the name of a built-in still runs the built-in', async () => {
    shell.answers.set('discover_commands', { ok: [{ ...plain, name: 'status', source: 'velquist' }] })
    const { input, type, onNativeCommand } = await mountInput()
    await type('/status')
    await input.selectSlashCommand(input.slashResults.value[1]!)
    expect(onNativeCommand).toHaveBeenCalledWith('status')
    expect(input.prompt.value).toBe('')
  })

  it('selects the first "$ARGUMENTS" after inserting a template, an earlier one in the text winning', async () => {
    const { input, field, type, key } = await mountInput()
    await type('first line\n/rev| tail')
    await key('Enter')
    expect(input.prompt.value).toBe('first line\nReview $ARGUMENTS carefully, twice: $ARGUMENTS tail')
    expect([field.selectionStart, field.selectionEnd]).toEqual([18, 28])
    expect(document.activeElement).toBe(field)

    await type('use $ARGUMENTS here\n/rev')
    await key('Enter')
    expect([field.selectionStart, field.selectionEnd]).toEqual([4, 14])
  })

  it('with no entry matching stays open, so Enter submits and "@" opens nothing', async () => {
    const { input, type, key, onSubmit } = await mountInput()
    await type('/zzz @')
    expect(input.slashActive.value).toBe(true)
    expect(input.slashResults.value).toEqual([])
    expect(input.mentionActive.value).toBe(false)
    expect(await key('Enter')).toBe(true)
    expect(onSubmit).toHaveBeenCalledOnce()
  })
})

describe('discovery', () => {
  it('falls back to the built-ins when it fails, and tries again when the window regains focus', async () => {
    shell.answers.set('discover_commands', { err: 'Cannot read /r/shop/.claude/commands: denied' })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { input } = await mountInput()
    expect(input.allCommands.value.map((c) => c.name)).toEqual(['checkpoint', 'status', 'diff'])
    expect(error).toHaveBeenCalledWith(
      '[slash-commands] discovery failed:',
      'Cannot read /r/shop/.claude/commands: denied',
    )
    shell.answers.set('discover_commands', { ok: [plain] })
    window.dispatchEvent(new Event('blur'))
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(input.allCommands.value.map((c) => c.name)).toEqual(['checkpoint', 'status', 'diff', 'tidy'])
  })

  it('asks again for a new CLI, and a slower answer for the old one does not overwrite it', async () => {
    const { input, agentCli } = await mountInput()
    const pending: Array<(v: SlashCommand[]) => void> = []
    shell.invoke.mockImplementation((name: string) =>
      name === 'discover_commands'
        ? new Promise((resolve) => pending.push(resolve as (v: SlashCommand[]) => void))
        : Promise.resolve(null),
    )
    agentCli.value = 'codex'
    await flushPromises()
    agentCli.value = 'cursor'
    await flushPromises()
    expect(shell.invoke).toHaveBeenCalledWith('discover_commands', { projectPath: '/r/shop', agentCli: 'cursor' })
    pending[1]!([{ ...plain, name: 'for-cursor' }])
    pending[0]!([{ ...plain, name: 'for-codex' }])
    await flushPromises()
    expect(input.allCommands.value.at(-1)!.name).toBe('for-cursor')
  })
})

describe('the mention menu', () => {
  it('opens after white space with the lower-cased query and moves with the keys', async () => {
    const { input, type, key } = await mountInput()
    await type('x@')
    expect(input.mentionActive.value).toBe(false)
    await type('look at @CAR')
    expect(input.mentionQuery.value).toBe('car')
    expect(input.mentionStartPos.value).toBe(8)
    expect(input.mentionResults.value).toEqual(['src/cart.ts'])
    await type('@')
    expect(input.mentionResults.value).toEqual([
      '@folder',
      '@web',
      '@git',
      'src/cart.ts',
      'src/web/page.ts',
      'README.md',
    ])
    await key('ArrowUp')
    expect(input.mentionSelectedIndex.value).toBe(5)
    await key('Escape')
    expect(input.mentionActive.value).toBe(false)
    await type('@we ')
    expect(input.mentionActive.value).toBe(false)
  })

  it('writes a short reference for a chosen file and stages its absolute path once', async () => {
    const { input, field, type, key } = await mountInput()
    await type('look at @car| please')
    await key('Enter')
    expect(input.prompt.value).toBe('look at @cart.ts  please')
    expect(field.selectionStart).toBe('look at @cart.ts '.length)
    await type(`${input.prompt.value} and @cart`)
    await key('Tab')
    expect(input.prompt.value).toBe('look at @cart.ts  please and @cart.ts ')
    expect(input.attachedFiles.value).toEqual([{ path: '/r/shop/src/cart.ts', name: 'cart.ts', isMedia: false }])
  })

  it('"@web" writes itself and a blank; "@git" fences the short status, or changes nothing when it fails', async () => {
    const { input, type } = await mountInput()
    await type('see @w')
    await input.selectMention('@web')
    expect(input.prompt.value).toBe('see @web ')

    shell.answers.set('git_status_short', { ok: ' M src/cart.ts\n' })
    await type('state: @gi')
    await input.selectMention('@git')
    expect(shell.invoke).toHaveBeenCalledWith('git_status_short', { worktreePath: '/r/shop' })
    expect(input.prompt.value).toBe('state: \n```git status\n M src/cart.ts\n```\n')

    shell.answers.set('git_status_short', { err: 'git status failed: not a repository' })
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await type('again @g')
    await input.selectMention('@git')
    expect(input.prompt.value).toBe('again @g')
    expect(error).toHaveBeenCalledWith('[usePromptInput] @git failed:', 'git status failed: not a repository')
  })

  it('"@folder" stages the chosen folder and names it; cancelling changes nothing', async () => {
    const { input, type } = await mountInput()
    shell.answers.set('plugin:dialog|open', { ok: null })
    await type('in @fo')
    await input.selectMention('@folder')
    expect(input.prompt.value).toBe('in @fo')
    shell.answers.set('plugin:dialog|open', { ok: '/r/shop/src/web' })
    await type('in @fo')
    await input.selectMention('@folder')
    expect(shell.invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: {
        directory: true,
        multiple: false,
        title: 'Select directory to add as context',
        defaultPath: '/r/shop',
      },
    })
    expect(input.prompt.value).toBe('in @web/ ')
    expect(input.attachedFiles.value.map((f) => f.path)).toEqual(['/r/shop/src/web'])
  })

  it("a host's own entry runs its handler and leaves the typed text", async () => {
    const handler = vi.fn()
    const { input, type } = await mountInput({
      extraAtProviders: [{ name: '@selection', description: 'Current code selection', icon: 'sel', handler }],
    })
    await type('@se')
    expect(input.mentionResults.value).toEqual(['@selection'])
    await input.selectMention('@selection')
    expect(handler).toHaveBeenCalledOnce()
    expect(input.prompt.value).toBe('@se')
    expect(input.mentionActive.value).toBe(false)
  })
})

describe('a caret moved away from the typed text', () => {
  it('closes the menu instead of splicing the pick elsewhere, so Enter sends the text as it is', async () => {
    const { input, field, type, key, onSubmit } = await mountInput()
    await type('first @car|\nsecond line')
    expect(input.mentionActive.value).toBe(true)
    field.setSelectionRange(22, 22)
    expect(await key('Enter')).toBe(true)
    expect(onSubmit).toHaveBeenCalledOnce()
    expect(input.prompt.value).toBe('first @car\nsecond line')
    expect(input.attachedFiles.value).toEqual([])
  })

  it('leaves a line without "/" alone when a built-in finishes', async () => {
    const { input, field, type, key, onNativeCommand } = await mountInput()
    let finish!: () => void
    onNativeCommand.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)))
    await type('keep me\n/diff|')
    await key('Enter')
    field.setSelectionRange(4, 4)
    finish()
    await flushPromises()
    expect(input.prompt.value).toBe('keep me\n/diff')
  })
})

describe('Enter without a menu', () => {
  it('submits, while Shift+Enter is left to the text box', async () => {
    const { type, key, onSubmit } = await mountInput()
    await type('add a total')
    expect(await key('Enter', { shiftKey: true })).toBe(false)
    expect(onSubmit).not.toHaveBeenCalled()
    expect(await key('Enter')).toBe(true)
    expect(onSubmit).toHaveBeenCalledOnce()
  })

  it('inserts at the caret, replacing the selection', async () => {
    const { input, field, type } = await mountInput()
    await type('abcdef')
    field.setSelectionRange(2, 4)
    input.insertAtCursor('XY')
    await flushPromises()
    expect(input.prompt.value).toBe('abXYef')
    expect(field.selectionStart).toBe(4)
  })
})

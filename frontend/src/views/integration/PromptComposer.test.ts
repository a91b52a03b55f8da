import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import type { PromptInput } from '../../composables/usePromptInput'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from '../../shell/testing/fakeShell'
import type { AttachmentStaging } from './useAttachmentStaging'

let shell: FakeShell
beforeEach(() => {
  shell = installFakeShell()
  shell.answers.set('discover_commands', { ok: [] })
  shell.answers.set('list_project_files', { ok: ['src/cart.ts', 'src/web/page.ts'] })
})
afterEach(removeFakeShell)

interface FormProps {
  testid: string
  placeholder: string
  label?: string
  compact?: boolean
  idPrefix?: string
}

// The two forms the hosts use: the bar under a chat or scratch pad, and the editor's side panel,
// whose menus carry their own ids because it shares the page with a prompt bar.
const forms: { form: string; props: FormProps; maxHeight?: number; height: number; ids: string; label: string }[] = [
  {
    form: 'bar',
    props: { testid: 'prompt', placeholder: 'Describe your task' },
    maxHeight: undefined,
    height: 200,
    ids: '',
    label: 'Prompt',
  },
  {
    form: 'compact',
    props: {
      testid: 'editor-chat',
      placeholder: 'Send a message...',
      label: 'Message',
      compact: true,
      idPrefix: 'editor-',
    },
    maxHeight: 120,
    height: 120,
    ids: 'editor-',
    label: 'Message',
  },
]

async function mountComposer(props: FormProps, maxHeight?: number) {
  const { usePromptInput, useAttachmentStaging, PromptComposer } = await freshImport(async () => ({
    ...(await import('../../composables/usePromptInput')),
    ...(await import('./useAttachmentStaging')),
    PromptComposer: (await import('./PromptComposer.vue')).default,
  }))
  let input!: PromptInput
  let staging!: AttachmentStaging
  const Host = defineComponent({
    props: { disabled: Boolean },
    emits: ['focus', 'blur'],
    setup(hostProps, { emit }) {
      staging = useAttachmentStaging({ stagingId: () => 'bar', startFolder: () => '/r/shop' })
      input = usePromptInput({
        projectPath: ref('/r/shop'),
        agentCli: ref('claude'),
        onNativeCommand: () => {},
        onSubmit: () => {},
        prompt: ref(''),
        maxHeight,
      })
      return () =>
        h(
          PromptComposer,
          {
            ...props,
            input,
            staging,
            disabled: hostProps.disabled,
            onFocus: () => emit('focus'),
            onBlur: () => emit('blur'),
          },
          { default: () => h('div', { 'data-host': 'below' }), beside: () => h('button', { 'data-host': 'beside' }) },
        )
    },
  })
  const wrapper = mount(Host, { attachTo: document.body })
  await flushPromises()
  const field = wrapper.get('textarea')
  const type = async (text: string) => {
    field.element.value = text
    field.element.setSelectionRange(text.length, text.length)
    await field.trigger('input')
    await flushPromises()
  }
  return { wrapper, field, type, input, staging }
}

describe.each(forms)('the $form composer', ({ props, maxHeight, height, ids, label }) => {
  it('names its box and field, and points the field at its own open menu and highlighted row', async () => {
    const { wrapper, field, type } = await mountComposer(props, maxHeight)
    expect(wrapper.find(`[data-testid="${props.testid}-drop-zone"]`).exists()).toBe(true)
    expect(field.attributes()).toMatchObject({
      'data-testid': `${props.testid}-input`,
      placeholder: props.placeholder,
      'aria-label': label,
    })
    expect(field.element.style.maxHeight).toBe(`${height}px`)

    await field.trigger('focus')
    expect(wrapper.emitted('focus')).toHaveLength(1)
    await type('/')
    const slashMenu = wrapper.get('[data-testid="slash-menu"]')
    expect(slashMenu.attributes('id')).toBe(`${ids}slash-menu`)
    expect(field.attributes()).toMatchObject({ 'aria-expanded': 'true', 'aria-controls': `${ids}slash-menu` })
    await field.trigger('keydown', { key: 'ArrowDown' })
    const active = field.attributes('aria-activedescendant')!
    expect(active).toBe(`${ids}slash-menu-1`)
    expect(slashMenu.find(`#${active}`).attributes('aria-selected')).toBe('true')

    await type('@src')
    expect(wrapper.get('[data-testid="mention-menu"]').attributes('id')).toBe(`${ids}mention-menu`)
    expect(field.attributes('aria-activedescendant')).toBe(`${ids}mention-menu-0`)

    // Leaving the field closes the menu, so none floats over the page.
    await field.trigger('blur')
    expect(wrapper.emitted('blur')).toHaveLength(1)
    expect(wrapper.find('[role="listbox"]').exists()).toBe(false)
    expect(field.attributes('aria-expanded')).toBe('false')
    expect(field.attributes('aria-activedescendant')).toBeUndefined()
  })

  it('disables the field and the chips together, and a chip takes its file off', async () => {
    const { wrapper, field, staging } = await mountComposer(props, maxHeight)
    await staging.addFiles(['/r/shop/notes.txt', '/r/shop/plan.md'])
    await wrapper.setProps({ disabled: true })
    expect(field.attributes('disabled')).toBeDefined()
    expect(
      wrapper.findAll('[data-testid="attachment-chip-remove"]').every((b) => b.attributes('disabled') !== undefined),
    ).toBe(true)
    await wrapper.setProps({ disabled: false })
    expect(field.attributes('disabled')).toBeUndefined()
    await wrapper.findAll('[data-testid="attachment-chip-remove"]')[0]!.trigger('click')
    expect(staging.attachedFiles.value.map((f) => f.name)).toEqual(['plan.md'])
  })
})

describe('the layout of the two forms', () => {
  // Document order of the field, the chips and the host's two slots.
  async function order(props: FormProps) {
    const { wrapper, staging } = await mountComposer(props)
    await staging.addFiles(['/r/shop/notes.txt'])
    await flushPromises()
    const zone = wrapper.get('[data-testid$="-drop-zone"]').element
    return [...zone.querySelectorAll('textarea, [data-testid="attachment-chips"], [data-host]')].map(
      (el) => el.getAttribute('data-host') ?? (el.tagName === 'TEXTAREA' ? 'field' : 'chips'),
    )
  }

  it('the bar puts the chips under the field and the host controls last', async () => {
    expect(await order(forms[0]!.props)).toEqual(['field', 'beside', 'chips', 'below'])
  })

  it('the compact form puts small chips first and the host buttons in the field row', async () => {
    const { wrapper, staging } = await mountComposer(forms[1]!.props)
    await staging.addFiles(['/r/shop/notes.txt'])
    await flushPromises()
    const row = wrapper.get('textarea').element.parentElement!
    expect(row.querySelector('[data-host="beside"]')).not.toBeNull()
    expect(row.className).toContain('flex')
    // Compact chips show no badge before the name.
    expect(wrapper.find('[data-testid="attachment-chip"] [aria-hidden="true"]').exists()).toBe(false)
    expect(await order(forms[1]!.props)).toEqual(['chips', 'field', 'beside', 'below'])
  })
})

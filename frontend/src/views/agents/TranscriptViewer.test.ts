import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import TranscriptViewer from './TranscriptViewer.vue'

const saved = vi.hoisted(() => ({ text: undefined as string | undefined, asked: [] as string[] }))
vi.mock('../../stores/workstreams/workstreamTranscripts', () => ({
  useWorkstreamTranscriptsStore: () => ({
    transcriptByWorkstream: {},
    loadTranscript: async (id: string) => {
      saved.asked.push(id)
      return saved.text
    },
  }),
}))

async function viewer() {
  const wrapper = mount(TranscriptViewer, { props: { workstreamId: 'w' } })
  expect(wrapper.text()).toBe('Loading transcript...')
  await flushPromises()
  return wrapper
}

describe('the transcript viewer', () => {
  it('shows the captured terminal text with its line breaks', async () => {
    saved.text = '> Read cart.ts\n> Edit cart.ts'
    const wrapper = await viewer()
    expect(wrapper.get('[data-testid="transcript-text"]').element.textContent).toBe('> Read cart.ts\n> Edit cart.ts')
    expect(saved.asked).toEqual(['w'])
  })

  it.each([undefined, ''])('says so when nothing was captured (%j)', async (text) => {
    saved.text = text
    const wrapper = await viewer()
    expect(wrapper.text()).toBe('No transcript available')
  })
})

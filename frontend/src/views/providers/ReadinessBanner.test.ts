import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ReadinessBanner from './ReadinessBanner.vue'

const base = {
  ready: false,
  identityConfigured: true,
  credentialConfigured: false,
  credentialValid: false,
  message: 'No openai credential — add one to your identity',
}

describe('a readiness banner', () => {
  it.each([
    [
      'a missing credential opens the form for its provider',
      base,
      'codex',
      'Add openai credential',
      '#/settings?section=identities&identity=i1&provider=openai',
    ],
    [
      'a refused credential opens the identity',
      { ...base, credentialConfigured: true },
      'claude',
      'Fix credential',
      '#/settings?section=identities&identity=i1',
    ],
  ])('%s', (_, readiness, cli, label, href) => {
    const banner = mount(ReadinessBanner, { props: { readiness, identityId: 'i1', cli, testid: 'readiness' } })
    const action = banner.get('[data-action="mend-readiness"]')
    expect(action.text()).toBe(label)
    expect(action.attributes('href')).toBe(href)
  })

  it('without an identity asks the project to configure one', async () => {
    const banner = mount(ReadinessBanner, {
      props: {
        readiness: { ...base, identityConfigured: false },
        identityId: null,
        cli: 'claude',
        testid: 'readiness',
      },
    })
    await banner.get('[data-action="mend-readiness"]').trigger('click')
    expect(banner.emitted('configure')).toHaveLength(1)
  })
})

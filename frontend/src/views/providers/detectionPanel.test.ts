import { describe, expect, it } from 'vitest'
import type { AllLogins } from '../../shell/answers'
import type { Credential } from '../../stores/identities'
import { itemsToLink, linkedLogins } from './detectionPanel'

const cred = (c: Partial<Credential>): Credential => ({
  id: 'x',
  identityId: 'i',
  provider: 'anthropic',
  authType: 'detected',
  displayName: '',
  availableModels: [],
  ...c,
})

describe('logins an identity already holds', () => {
  it('hides a Bedrock profile by the profile stored with it, even after the credential was renamed', () => {
    const linked = linkedLogins([
      cred({ provider: 'bedrock', authType: 'aws_profile', displayName: 'Work account', awsProfileName: 'dev' }),
      cred({ provider: 'bedrock', authType: 'aws_profile', displayName: 'Bedrock (prod)' }),
    ])
    expect([...linked.awsProfiles]).toEqual(['dev', 'default'])
  })

  it.each([
    [
      'a Codex login only when its name begins with "Codex"',
      [cred({ provider: 'openai', displayName: 'OpenAI (me@x.io)' })],
      { codex: false },
    ],
    [
      'a linked OpenCode login, whatever provider it went under',
      [cred({ provider: 'openai', displayName: 'OpenCode (me@x.io)' })],
      { opencode: true, codex: false },
    ],
    ['nothing for an unknown identity', undefined, { claude: false, codex: false, cursor: false, opencode: false }],
  ])('counts %s', (_, credentials, expected) => {
    expect(linkedLogins(credentials)).toMatchObject(expected)
  })
})

describe('linking', () => {
  const found: AllLogins = {
    claude: { detected: true, email: 'me@x.io', orgName: 'Acme' },
    codex: { detected: false, email: null, account_id: null },
    cursor: { detected: true, email: null },
    opencode: { detected: true, email: 'o@x.io', provider: 'anthropic' },
    aws: {
      profiles: [
        { name: 'prod', region: 'eu-west-1' },
        { name: 'dev', region: null },
      ],
    },
  }
  it('turns ticked, detected rows into items in the panel order, profiles in the order ticked', () => {
    const items = itemsToLink(
      found,
      { detected: true, provider: 'openai', email: 'c@x.io', orgName: null, configDir: '/cfg', error: null },
      {
        claude: true,
        codex: true,
        cursor: false,
        opencode: true,
        aws: ['dev', 'prod'],
        folder: true,
      },
    )
    expect(items).toEqual([
      { type: 'claude', email: 'me@x.io', orgName: 'Acme' },
      { type: 'opencode', email: 'o@x.io' },
      { type: 'aws', profileName: 'dev' },
      { type: 'aws', profileName: 'prod', region: 'eu-west-1' },
      { type: 'codex', email: 'c@x.io', orgName: null, configDir: '/cfg' },
    ])
  })
})

import { describe, expect, it } from 'vitest'
import { kindOf, repairCommands } from './identityManager'

describe('AWS repair commands', () => {
  it.each([
    [
      'the stored profile, whatever the credential is now called',
      { awsProfileName: 'dev' },
      'aws sso login --profile dev',
      'dev',
    ],
    ['"default" without a stored profile', {}, 'aws sso login --profile default', 'default'],
    [
      'a stored command unchanged',
      { awsProfileName: 'dev', remediationCmd: 'saml2aws login -a dev --skip-prompt' },
      'saml2aws login -a dev --skip-prompt',
      'dev',
    ],
  ])('use %s', (_, credential, first, profile) => {
    const [main, sso, saml] = repairCommands(credential)
    expect(main).toEqual({ text: first, title: 'Open interactive session refresh', command: first })
    expect(sso!.command).toBe(`aws configure sso --profile ${profile}`)
    expect(saml!.command).toBe(`saml2aws login -a ${profile}`)
  })

  it('names credential kinds as the list shows them', () => {
    expect(['detected', 'aws_profile', 'api_key', 'codex_oauth'].map(kindOf)).toEqual([
      'detected',
      'profile',
      'api_key',
      'codex_oauth',
    ])
  })
})

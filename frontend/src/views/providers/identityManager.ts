// The identity manager's words for credential kinds and AWS statuses, and its repair commands.
import type { Credential, ValidationStatus } from '../../stores/identities'

export function kindOf(authType: string): string {
  if (authType === 'detected') return 'detected'
  if (authType === 'aws_profile') return 'profile'
  return authType
}

export const STATUS_VIEW: Partial<Record<ValidationStatus, { text: string; tone: string }>> = {
  valid: { text: 'Active', tone: 'text-status-active' },
  expired: { text: 'Session expired', tone: 'text-status-error' },
  error: { text: 'Error', tone: 'text-status-error' },
}

/**
 * The commands offered to repair an AWS session, the default first. The profile is the one stored
 * with the credential, so renaming the credential never points a repair at another profile.
 */
export function repairCommands(credential: Pick<Credential, 'awsProfileName' | 'remediationCmd'>) {
  const profile = credential.awsProfileName || 'default'
  const fallback = credential.remediationCmd || `aws sso login --profile ${profile}`
  return [
    { text: fallback, title: 'Open interactive session refresh', command: fallback },
    {
      text: 'aws configure sso',
      title: 'Run aws configure sso to set up SSO',
      command: `aws configure sso --profile ${profile}`,
    },
    { text: 'saml2aws login', title: 'Run saml2aws login', command: `saml2aws login -a ${profile}` },
  ]
}

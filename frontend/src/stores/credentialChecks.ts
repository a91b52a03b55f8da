// The identities store's checks of stored credentials: readiness before an agent starts, the AWS
// session statuses the identity manager shows, and the renewal of an OpenAI sign-in.
import { ref, type Ref } from 'vue'
import { api } from '../shell/api'
import type { CredentialValidation } from '../shell/answers'
import { updateTokenExpiry } from '../shell/db/providerCredentials'
import { nowMs } from '../shell/ids'
import { credentialRefreshKey, credentialSecretKey, readVaultRecord, saveVaultRecord } from '../shell/vault'
import type { Credential } from '../shell/db/providerCredentials'
import { providerForCli } from './modelTables'

export interface IdentityWithCredentials {
  id: string
  credentials: Credential[]
}

export interface SpawnReadiness {
  ready: boolean
  identityConfigured: boolean
  credentialConfigured: boolean
  credentialValid: boolean
  validation?: CredentialValidation
  message: string
}

export type ValidationStatus = 'checking' | 'valid' | 'expired' | 'error'

const READY = { ready: true, identityConfigured: true, credentialConfigured: true, credentialValid: true } as const

/** Credentials whose secret lives in the vault under "cred-<id>". */
export const holdsSecret = (c: { authType: string }) => c.authType === 'api_key' || c.authType === 'codex_oauth'

export const missingSecretMessage = (credentialId: string) =>
  `Secret for credential ${credentialId} is missing from the vault`

export function useCredentialChecks(deps: {
  identities: Ref<IdentityWithCredentials[]>
  untilLoaded: () => Promise<void>
  refreshCredentialModels: (id: string) => Promise<string[]>
}) {
  const validationStatus = ref<Record<string, ValidationStatus>>({})
  const validationResults = ref<Record<string, CredentialValidation>>({})
  const find = (identityId: string) => deps.identities.value.find((i) => i.id === identityId)

  async function checkSpawnReadiness(
    identityId: string,
    cli: string,
    credentialId?: string | null,
  ): Promise<SpawnReadiness> {
    await deps.untilLoaded()
    const identity = find(identityId)
    if (!identity) {
      return {
        ready: false,
        identityConfigured: false,
        credentialConfigured: false,
        credentialValid: false,
        message: 'No identity configured — add one in project settings',
      }
    }
    const provider = providerForCli(cli)
    const credential = credentialId
      ? identity.credentials.find((c) => c.id === credentialId)
      : identity.credentials.find((c) => c.provider === provider)
    if (!credential) {
      return {
        ready: false,
        identityConfigured: true,
        credentialConfigured: false,
        credentialValid: false,
        message: `No ${provider} credential — add one to your identity`,
      }
    }
    // Without its secret the agent would start on whatever account the machine defaults to.
    if (holdsSecret(credential) && !(await readVaultRecord(credentialSecretKey(credential.id)))) {
      const repair =
        credential.authType === 'api_key'
          ? `re-enter the key of "${credential.displayName}" in Settings → Identities`
          : `sign in to OpenAI again for "${credential.displayName}" in Settings → Identities`
      return {
        ...READY,
        ready: false,
        credentialValid: false,
        message: `${missingSecretMessage(credential.id)} — ${repair}`,
      }
    }
    let validation: CredentialValidation | null
    try {
      validation = (await api.validateCredential(credential.id)) ?? null
    } catch {
      validation = null
    }
    if (!validation) return { ...READY, message: 'Ready (validation skipped)' }
    if (validation.blocking) {
      const message = validation.remediation ? `${validation.message} — ${validation.remediation}` : validation.message
      return { ...READY, ready: false, credentialValid: false, validation, message }
    }
    return { ...READY, validation, message: 'Ready' }
  }

  async function validateAwsCredential(credentialId: string): Promise<CredentialValidation | null> {
    validationStatus.value = { ...validationStatus.value, [credentialId]: 'checking' }
    try {
      const answer = await api.validateCredential(credentialId)
      if (!answer) throw new Error('no answer')
      validationStatus.value = { ...validationStatus.value, [credentialId]: answer.status }
      validationResults.value = { ...validationResults.value, [credentialId]: answer }
      if (answer.status === 'valid') deps.refreshCredentialModels(credentialId).catch(() => {})
      return answer
    } catch {
      validationStatus.value = { ...validationStatus.value, [credentialId]: 'error' }
      return null
    }
  }

  async function validateAllAwsCredentials(): Promise<void> {
    const aws = deps.identities.value.flatMap((i) => i.credentials).filter((c) => c.authType === 'aws_profile')
    await Promise.all(aws.map((c) => validateAwsCredential(c.id)))
  }

  function clearValidationStatus(credentialId: string): void {
    const { [credentialId]: _status, ...statuses } = validationStatus.value
    const { [credentialId]: _result, ...results } = validationResults.value
    validationStatus.value = statuses
    validationResults.value = results
  }

  /** Renews an OpenAI sign-in first; a rotated refresh token is kept before the new access token. */
  async function validateForSpawn(identityId: string, cli: string): Promise<CredentialValidation> {
    const identity = find(identityId)
    if (!identity)
      return {
        status: 'valid',
        message: 'Identity not found — using system defaults',
        remediation: null,
        blocking: false,
      }
    const provider = providerForCli(cli)
    const credential = identity.credentials.find((c) => c.provider === provider)
    if (!credential)
      return { status: 'valid', message: 'No credential to validate', remediation: null, blocking: false }
    if (credential.authType === 'codex_oauth') {
      try {
        const refreshToken = await readVaultRecord(credentialRefreshKey(credential.id))
        if (refreshToken) {
          const answer = await api.refreshOpenaiToken(refreshToken)
          if (answer?.success && answer.accessToken) {
            // The old refresh token is spent once the provider rotates it: keep the new one first,
            // so a failure after this point never leaves the credential without a usable token.
            if (answer.refreshToken) await saveVaultRecord(credentialRefreshKey(credential.id), answer.refreshToken)
            await saveVaultRecord(credentialSecretKey(credential.id), answer.accessToken)
            if (typeof answer.expiresAt === 'number') await updateTokenExpiry(credential.id, answer.expiresAt, nowMs())
            return { status: 'valid', message: 'OpenAI token refreshed', remediation: null, blocking: false }
          }
        }
      } catch {
        // Renewal is best effort: the stored token is checked as it stands.
      }
    }
    const answer = await api.validateCredential(credential.id)
    if (!answer) throw new Error('Credential validation is not available')
    return answer
  }

  return {
    validationStatus,
    validationResults,
    checkSpawnReadiness,
    validateAwsCredential,
    validateAllAwsCredentials,
    clearValidationStatus,
    validateForSpawn,
  }
}

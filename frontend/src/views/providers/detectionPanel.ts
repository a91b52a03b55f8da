// What the login detection panel offers an identity: the logins found on the machine that the
// identity does not hold yet, and the items a link turns the ticked rows into.
import { folderLoginCli } from '../../lib/agentClis'
import type { AllLogins, ConfigDirLogin } from '../../shell/answers'
import type { Credential, DetectedLoginItem } from '../../stores/identities'

export interface Linked {
  claude: boolean
  codex: boolean
  cursor: boolean
  opencode: boolean
  awsProfiles: Set<string>
}

export function linkedLogins(credentials: readonly Credential[] | undefined): Linked {
  const list = credentials ?? []
  const detected = (provider?: string) =>
    list.filter((c) => c.authType === 'detected' && (!provider || c.provider === provider))
  return {
    claude: detected('anthropic').length > 0,
    codex: detected('openai').some((c) => c.displayName.startsWith('Codex')),
    cursor: detected('cursor').length > 0,
    opencode: detected().some((c) => c.displayName.startsWith('OpenCode')),
    // The stored profile, not the display name: a renamed credential still holds its profile.
    awsProfiles: new Set(
      list
        .filter((c) => c.provider === 'bedrock' && c.authType === 'aws_profile')
        .map((c) => c.awsProfileName || 'default'),
    ),
  }
}

export interface Ticks {
  claude: boolean
  codex: boolean
  cursor: boolean
  opencode: boolean
  aws: string[]
  folder: boolean
}

const folderType = (provider: string) => folderLoginCli(provider).id
export const folderLabel = (provider: string) => folderLoginCli(provider).loginLabel

export function itemsToLink(found: AllLogins, folder: ConfigDirLogin | null, ticks: Ticks): DetectedLoginItem[] {
  const items: DetectedLoginItem[] = []
  if (ticks.claude && found.claude.detected)
    items.push({ type: 'claude', email: found.claude.email, orgName: found.claude.orgName })
  if (ticks.codex && found.codex.detected) items.push({ type: 'codex', email: found.codex.email })
  if (ticks.cursor && found.cursor.detected) items.push({ type: 'cursor', email: found.cursor.email })
  if (ticks.opencode && found.opencode.detected) items.push({ type: 'opencode', email: found.opencode.email })
  for (const name of ticks.aws) {
    const region = found.aws.profiles.find((p) => p.name === name)?.region
    items.push(region ? { type: 'aws', profileName: name, region } : { type: 'aws', profileName: name })
  }
  if (ticks.folder && folder?.detected) {
    items.push({
      type: folderType(folder.provider),
      email: folder.email,
      orgName: folder.orgName,
      configDir: folder.configDir,
    })
  }
  return items
}

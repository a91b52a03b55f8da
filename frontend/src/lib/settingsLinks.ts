// Links into Settings land on their section: `section` names it (the section's heading, lower
// case, blanks as hyphens); an identity and a provider open that identity's credential form.

export interface SettingsTarget {
  section: string
  identity?: string
  provider?: string
}

export function settingsLink(target: SettingsTarget): string {
  const query = new URLSearchParams({ section: target.section })
  if (target.identity) query.set('identity', target.identity)
  if (target.provider) query.set('provider', target.provider)
  return `#/settings?${query.toString()}`
}

/** The section key of a heading: "Agent CLIs" → "agent-clis". */
export const sectionKey = (heading: string): string => heading.toLowerCase().replace(/\s+/g, '-')

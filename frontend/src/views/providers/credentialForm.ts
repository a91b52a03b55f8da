// What the credential form offers per provider, and the names it gives credentials by default.

export const PROVIDERS = [
  { value: 'anthropic', label: 'Anthropic', description: 'Claude models' },
  { value: 'openai', label: 'OpenAI', description: 'GPT models (OAuth or API key)' },
  { value: 'openrouter', label: 'OpenRouter', description: 'Multi-provider gateway' },
  { value: 'google', label: 'Google', description: 'Gemini models' },
  { value: 'bedrock', label: 'AWS Bedrock', description: 'Via AWS profile' },
] as const

/** The shape of each provider's keys, shown in the key field's placeholder. */
export const KEY_FORMS: Record<string, string> = {
  anthropic: 'sk-ant-...',
  openai: 'sk-...',
  openrouter: 'sk-or-...',
}

export function providerLabel(provider: string): string {
  return PROVIDERS.find((p) => p.value === provider)?.label ?? provider
}

export function keyPlaceholder(provider: string): string {
  const form = KEY_FORMS[provider]
  return `${providerLabel(provider)} API key${form ? ` (${form})` : ''}`
}

/** The typed name when there is one, else the way's default. */
export function chosenName(typed: string, fallback: string): string {
  const trimmed = typed.trim()
  return trimmed !== '' ? trimmed : fallback
}

export const ssoCommand = (profile: string) => `aws sso login --profile ${profile}`

// Built-in model choices: fallback lists per provider, default lists per agent CLI, and the label
// shown for a model id.
import { agentCli, type AgentCli } from '../lib/agentClis'

export interface ModelChoice {
  id: string
  label: string
}

const list = (...pairs: Array<[string, string]>): ModelChoice[] => pairs.map(([id, label]) => ({ id, label }))

export const fallbackModels: Readonly<Record<string, readonly ModelChoice[]>> = {
  anthropic: list(
    ['claude-opus-4-6', 'Opus 4.6'],
    ['claude-sonnet-4-6', 'Sonnet 4.6'],
    ['claude-haiku-4-5-20251001', 'Haiku 4.5'],
  ),
  bedrock: list(
    ['anthropic.claude-opus-4-6-v1', 'Opus 4.6 (Bedrock)'],
    ['anthropic.claude-sonnet-4-6', 'Sonnet 4.6 (Bedrock)'],
    ['anthropic.claude-haiku-4-5-20251001-v1:0', 'Haiku 4.5 (Bedrock)'],
  ),
  openai: list(['o4-mini', 'o4-mini'], ['o3', 'o3'], ['gpt-4.1', 'GPT-4.1']),
  cursor: list(
    ['opus-4.6-thinking', 'Opus 4.6 (Thinking)'],
    ['sonnet-4.6-thinking', 'Sonnet 4.6 (Thinking)'],
    ['sonnet-4.6', 'Sonnet 4.6'],
    ['gpt-5.3-codex', 'GPT-5.3 Codex'],
    ['gpt-5.2', 'GPT-5.2'],
    ['composer-1.5', 'Composer 1.5'],
  ),
}

/**
 * The id an agent CLI takes for a provider's model: opencode names the provider first
 * ("anthropic/claude-sonnet-4-6") and cannot be given a model any other way.
 */
export function cliModelId(cli: string, provider: string, id: string): string {
  return agentCli(cli)?.providerInModelId ? `${provider}/${id}` : id
}

/** Whether an agent CLI can be given this model id: opencode only takes "provider/model". */
export const cliTakesModel = (cli: string, id: string): boolean => !agentCli(cli)?.providerInModelId || id.includes('/')

/** What the chat says when the chosen model cannot be given to the CLI; null when it can. */
export function modelNotPassedNotice(cli: string, model: string | null | undefined): string | null {
  if (!model || cliTakesModel(cli, model)) return null
  return `Model "${model}" not passed: ${cli} takes a model as provider/model (for example ${providerForCli(cli)}/${model}), so it runs with its own default model`
}

const forOpencode = (provider: string) =>
  fallbackModels[provider]!.map((m) => ({ id: cliModelId('opencode', provider, m.id), label: m.label }))

export const defaultModelsForCli: Readonly<Record<string, readonly ModelChoice[]>> = {
  claude: fallbackModels.anthropic!,
  codex: fallbackModels.openai!,
  cursor: fallbackModels.cursor!,
  opencode: [...forOpencode('anthropic'), ...forOpencode('openai')],
} satisfies Record<AgentCli, readonly ModelChoice[]>

export const modelLabelTable: Readonly<Record<string, string>> = {
  'claude-opus-4-6': 'Opus 4.6',
  'claude-sonnet-4-6': 'Sonnet 4.6',
  'claude-haiku-4-5-20251001': 'Haiku 4.5',
  'claude-sonnet-4-20250514': 'Sonnet 4',
  'claude-opus-4-20250514': 'Opus 4',
  'claude-haiku-3-5-20241022': 'Haiku 3.5',
  'anthropic.claude-opus-4-6-v1': 'Opus 4.6 (Bedrock)',
  'anthropic.claude-sonnet-4-6': 'Sonnet 4.6 (Bedrock)',
  'anthropic.claude-haiku-4-5-20251001-v1:0': 'Haiku 4.5 (Bedrock)',
  'o4-mini': 'o4-mini',
  o3: 'o3',
  'codex-mini': 'Codex Mini',
  'gpt-4.1': 'GPT-4.1',
  'gpt-4o': 'GPT-4o',
  'gpt-4o-mini': 'GPT-4o Mini',
  'opus-4.6-thinking': 'Opus 4.6 (Thinking)',
  'opus-4.6': 'Opus 4.6',
  'opus-4.5': 'Opus 4.5',
  'opus-4.5-thinking': 'Opus 4.5 (Thinking)',
  'sonnet-4.6': 'Sonnet 4.6',
  'sonnet-4.6-thinking': 'Sonnet 4.6 (Thinking)',
  'sonnet-4.5': 'Sonnet 4.5',
  'sonnet-4.5-thinking': 'Sonnet 4.5 (Thinking)',
  'gpt-5.3-codex': 'GPT-5.3 Codex',
  'gpt-5.2': 'GPT-5.2',
  'gpt-5.2-codex': 'GPT-5.2 Codex',
  'composer-1.5': 'Composer 1.5',
  'composer-1': 'Composer 1',
}

/** The label of a model id: the table's, a Bedrock id shortened, or the id itself. */
export function modelLabel(id: string): string {
  const known = modelLabelTable[id]
  if (known !== undefined) return known
  if (!id.startsWith('anthropic.')) return id
  const rest = id.slice('anthropic.'.length)
  // The first "-v<digits>" that ends the text or is followed by a colon starts the version suffix.
  const version = /-v\d+(?=$|:)/.exec(rest)
  return `${version ? rest.slice(0, version.index) : rest} (Bedrock)`
}

/** The providers whose credentials and models serve an agent CLI. */
export function providersForCli(cli: string): string[] {
  return [...(agentCli(cli)?.providers ?? [])]
}

/** The provider whose credential an agent CLI runs with. */
export function providerForCli(cli: string): string {
  return agentCli(cli)?.runsWith ?? cli
}

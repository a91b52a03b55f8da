import { describe, expect, it } from 'vitest'
import { cliTakesModel, defaultModelsForCli } from '../stores/modelTables'
import { AGENT_CLIS, agentCliLabel, agentCliStream, folderLoginCli } from './agentClis'

describe('the agent CLI table', () => {
  it.each(AGENT_CLIS.map((cli) => [cli.id, cli] as const))(
    '%s: its default models are ones it takes, from providers it has',
    (id, cli) => {
      const models = defaultModelsForCli[id] ?? []
      expect(models.length).toBeGreaterThan(0)
      expect(models.filter((m) => !cliTakesModel(id, m.id))).toEqual([])
      expect(cli.providers).toContain(cli.runsWith)
    },
  )

  it.each([
    ['claude', 'Claude', 'stream-json'],
    ['cursor-agent', 'Cursor', 'PTY'],
    ['opencode', 'OpenCode', 'NDJSON'],
    ['gemini', 'gemini', 'PTY'],
  ])('%s is shown as %s, its chat as %s', (name, label, stream) => {
    expect([agentCliLabel(name), agentCliStream(name)]).toEqual([label, stream])
  })

  it.each([
    ['anthropic', 'claude', 'Claude Code'],
    ['openai', 'codex', 'Codex CLI'],
    ['cursor', 'cursor', 'Cursor CLI'],
  ])('a config folder logged in with %s belongs to %s', (provider, id, label) => {
    expect(folderLoginCli(provider)).toMatchObject({ id, loginLabel: label })
  })
})

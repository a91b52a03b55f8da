// What the front end knows of each agent CLI, one row per CLI: a new CLI is a new row here (and its
// model list in the model tables), not a new comparison in every screen that offers CLIs.

export type AgentCli = 'claude' | 'codex' | 'cursor' | 'opencode'

export interface AgentCliFacts {
  id: AgentCli
  /** Its name in pickers and chats. */
  label: string
  /** The program the back end runs and reports among the detected CLIs. */
  program: string
  /** The format of its headless output, as a chat's header names it. */
  streamLabel: string
  /** The providers whose credentials and models serve it. */
  providers: readonly string[]
  /** The provider whose credential it runs with. */
  runsWith: string
  /** Its model ids name the provider first ("anthropic/claude-sonnet-4-6"); it takes no other form. */
  providerInModelId: boolean
  /** It takes an effort level. */
  takesEffort: boolean
  /** Its prompt reads files typed as "@path" (others are given the bare path). */
  readsAtPaths: boolean
  /** Its terminal attaches an image sent with a message (the back end writes it in the CLI's own form). */
  terminalTakesImages: boolean
  /** Offered before the machine's CLIs are known, so a picker is never empty. */
  offeredBeforeDetection: boolean
  /** The name of its login found on the machine, as a linked credential is called. */
  loginLabel: string
  /** Its login lives in a config folder the user can point at. */
  loginInFolder: boolean
}

export const AGENT_CLIS: readonly AgentCliFacts[] = [
  {
    id: 'claude',
    label: 'Claude',
    program: 'claude',
    streamLabel: 'stream-json',
    providers: ['anthropic', 'bedrock'],
    runsWith: 'anthropic',
    providerInModelId: false,
    takesEffort: true,
    readsAtPaths: true,
    terminalTakesImages: true,
    offeredBeforeDetection: true,
    loginLabel: 'Claude Code',
    loginInFolder: true,
  },
  {
    id: 'codex',
    label: 'Codex',
    program: 'codex',
    streamLabel: 'JSON-RPC 2.0',
    providers: ['openai'],
    runsWith: 'openai',
    providerInModelId: false,
    takesEffort: false,
    readsAtPaths: false,
    terminalTakesImages: true,
    offeredBeforeDetection: true,
    loginLabel: 'Codex CLI',
    loginInFolder: true,
  },
  {
    id: 'cursor',
    label: 'Cursor',
    program: 'cursor-agent',
    streamLabel: 'PTY',
    providers: ['cursor'],
    runsWith: 'cursor',
    providerInModelId: false,
    takesEffort: false,
    readsAtPaths: false,
    terminalTakesImages: false,
    offeredBeforeDetection: false,
    loginLabel: 'Cursor CLI',
    loginInFolder: true,
  },
  {
    id: 'opencode',
    label: 'OpenCode',
    program: 'opencode',
    streamLabel: 'NDJSON',
    providers: ['anthropic', 'openai'],
    runsWith: 'openai',
    providerInModelId: true,
    takesEffort: false,
    readsAtPaths: false,
    terminalTakesImages: true,
    offeredBeforeDetection: false,
    loginLabel: 'OpenCode',
    loginInFolder: false,
  },
]

/** The CLI a project, a workstream or a composer starts with when none was chosen. */
export const DEFAULT_AGENT_CLI: AgentCli = 'claude'

/** The row of a CLI named by its id or its program; undefined for a name no row has. */
export function agentCli(name: string | null | undefined): AgentCliFacts | undefined {
  return AGENT_CLIS.find((cli) => cli.id === name) ?? AGENT_CLIS.find((cli) => cli.program === name)
}

/** The name shown for a CLI; an unknown one is shown as it is called. */
export const agentCliLabel = (name: string): string => agentCli(name)?.label ?? name

/** The format a chat of this CLI streams in; one no row has is read from its terminal. */
export const agentCliStream = (name: string): string => agentCli(name)?.streamLabel ?? 'PTY'

/** The CLI whose login of this provider a config folder holds (the first row that runs with it). */
export const folderLoginCli = (provider: string): AgentCliFacts =>
  AGENT_CLIS.find((cli) => cli.loginInFolder && cli.runsWith === provider) ?? AGENT_CLIS[0]!

/** The picker's entries until the machine's CLIs are known, in the shape the detection answers. */
export const cliPlaceholders = () =>
  AGENT_CLIS.filter((cli) => cli.offeredBeforeDetection).map((cli) => ({
    name: cli.id as string,
    available: true,
    version: null as string | null,
    path: null as string | null,
  }))

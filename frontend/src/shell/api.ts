// One method per back-end command. Each method takes the command's arguments positionally (or, for
// spawnAgent with its many, one request object named as the command's arguments), puts them under
// the command's camelCase keys, fills in the defaults of optional ones and returns the
// bridge's promise untouched: callers decide how to show a failure.
import type {
  AllLogins,
  ApiKeyValidation,
  AttachmentPayload,
  AwsProfiles,
  BranchHistory,
  CheckpointEvent,
  ClaudeLoginStatus,
  CliInfo,
  CodexLoginStatus,
  CommitInfo,
  ConfigDirLogin,
  CredentialValidation,
  CursorLoginStatus,
  DefaultBranchHistory,
  DetectedDevCommand,
  DevServerErrorEvent,
  DevServerErrors,
  DevServerEvent,
  DiffStats,
  EditorSettings,
  FileChange,
  FileDiff,
  GitOpResult,
  GitRepoStatus,
  HealthInfo,
  IdentityEnv,
  InstallResult,
  MergeReadiness,
  OAuthResult,
  OpencodeLoginStatus,
  ProviderModelsResult,
  PtyExit,
  PtyOutput,
  PtyScrollback,
  PushResult,
  RebaseResult,
  RefreshResult,
  ResourceScan,
  SearchHit,
  SessionEvent,
  SessionIdCaptured,
  SlashCommand,
  StashEntry,
  StoredAttachment,
  TranscriptActions,
  WorktreeChanges,
  WorktreeInfo,
} from './answers'
import { invokeCommand, listenEvent, type EventHandler, type Unlisten } from './bridge'
import type { EffortLevel } from './db/projects'
import { orderedWrites } from './orderedWrites'

export type * from './answers'

export type EnvMap = Record<string, string>
type Opt<T> = T | null | undefined

/** One headless agent run to start. The fields are the spawn_agent command's arguments, by name. */
export interface SpawnRequest {
  workstreamId: string
  sessionId: string
  agentCli: string
  worktreePath: string
  prompt: string
  env: EnvMap
  /** Resume the CLI's previous conversation in this folder rather than start a new one. */
  continueSession: boolean
  /** Files handed to the agent with the prompt; left out, none. */
  contextFiles?: string[] | null
  /** The CLI's model name; left out, the CLI's default. */
  model?: string | null
  /** How hard the CLI is asked to think; left out, its default. */
  effort?: EffortLevel | null
}

/** An agent CLI in a terminal the user types into. The fields are spawn_terminal_agent's arguments. */
export interface TerminalAgentRequest {
  workstreamId: string
  agentCli: string
  worktreePath: string
  env: EnvMap
  /** The CLI's model name; left out, the CLI's default. */
  model?: string | null
}

/** The same, resuming the CLI's own conversation: resume_terminal_agent's arguments. */
export interface TerminalResumeRequest extends TerminalAgentRequest {
  cliSessionId: string
}

/** A program in a terminal of its own (a CLI's sign-in): pty_spawn_command's arguments. */
export interface PtyCommandRequest {
  /** The caller's name for the terminal, for the log. */
  sessionKey: string
  program: string
  args: string[]
  cwd: string
  /** The terminal's size; left out, 80 by 24. */
  cols?: number | null
  rows?: number | null
}

/** Optional arguments the back end reads as "absent" travel as null, never as a missing key. */
const orNull = <T>(value: Opt<T>): T | null => value ?? null
/** Numeric defaults apply to both undefined and null. */
const orDefault = <T>(value: Opt<T>, fallback: T): T => value ?? fallback

type Answer<T> = Promise<T | undefined>

// The key that withCancelKey lends to the call made inside it.
let lentCancelKey: string | null = null

const call = <T>(command: string, args?: Record<string, unknown>): Answer<T> => {
  if (lentCancelKey !== null) args = { ...args, cancelKey: lentCancelKey }
  return args === undefined ? invokeCommand<T>(command) : invokeCommand<T>(command, args)
}

/**
 * Runs `start`, whose first command (sent before `start` awaits anything) carries `key`, so that
 * `api.cancelCall(key)` can end it. The back end honours keys on the commands that run the
 * user's programs (commit, checkpoint, worktree removal and the like) and ignores them elsewhere.
 */
export function withCancelKey<T>(key: string, start: () => Promise<T>): Promise<T> {
  lentCancelKey = key
  try {
    return start()
  } finally {
    lentCancelKey = null
  }
}

const writePty = orderedWrites((sessionId, data) => call<null>('pty_write', { sessionId, data }))

export const api = {
  // Application
  healthCheck: () => call<HealthInfo>('health_check'),
  /** Ends the call sent under `cancelKey` (see withCancelKey); false when it has answered already. */
  cancelCall: (cancelKey: string) => call<boolean>('cancel_call', { cancelKey }),

  // Git
  checkGitRepo: (path: string) => call<GitRepoStatus>('check_git_repo', { path }),
  initGitRepo: (path: string) => call<null>('init_git_repo', { path }),
  getWorktreeChanges: (worktreePath: string) => call<WorktreeChanges>('get_worktree_changes', { worktreePath }),
  gitDiffStats: (worktreePath: string) => call<DiffStats>('git_diff_stats', { worktreePath }),
  gitCurrentBranch: (path: string) => call<string>('git_current_branch', { path }),
  gitCommitFiles: (worktreePath: string, hash: string) =>
    call<FileChange[]>('git_commit_files', { worktreePath, hash }),
  gitMergePreflight: (projectPath: string, worktreePath: string, branchName: string) =>
    call<MergeReadiness>('git_merge_preflight', { projectPath, worktreePath, branchName }),
  gitSquashMerge: (projectPath: string, branchName: string, worktreeSlug: string, commitMessage: string) =>
    call<GitOpResult>('git_squash_merge', { projectPath, branchName, worktreeSlug, commitMessage }),
  gitMerge: (projectPath: string, branchName: string, worktreeSlug: string) =>
    call<GitOpResult>('git_merge', { projectPath, branchName, worktreeSlug }),
  /** With `onlyIfMerged`, the back end judges "merged" at this moment and refuses otherwise. */
  gitDeleteBranch: (projectPath: string, branchName: string, onlyIfMerged?: boolean) =>
    call<null>('git_delete_branch', { projectPath, branchName, onlyIfMerged: onlyIfMerged ?? false }),
  gitChangedFilesVsMain: (worktreePath: string) => call<string[]>('git_changed_files_vs_main', { worktreePath }),
  gitRebaseOntoMain: (worktreePath: string) => call<RebaseResult>('git_rebase_onto_main', { worktreePath }),
  gitRebaseAbort: (worktreePath: string) => call<null>('git_rebase_abort', { worktreePath }),
  gitHeadHash: (repoPath: string) => call<string>('git_head_hash', { repoPath }),
  gitSyncWorkingDir: (projectPath: string) => call<null>('git_sync_working_dir', { projectPath }),
  gitBranchHistory: (projectPath: string, branchName: string) =>
    call<BranchHistory>('git_branch_history', { projectPath, branchName }),
  gitBranchContentMerged: (projectPath: string, branchName: string) =>
    call<boolean>('git_branch_content_merged', { projectPath, branchName }),
  gitDefaultBranchHistory: (projectPath: string, limit: number) =>
    call<DefaultBranchHistory>('git_default_branch_history', { projectPath, limit }),
  gitMainCommitsSinceFork: (projectPath: string, branchName: string) =>
    call<CommitInfo[]>('git_main_commits_since_fork', { projectPath, branchName }),
  gitPushBranch: (projectPath: string, branchName: string) =>
    call<PushResult>('git_push_branch', { projectPath, branchName }),
  gitHasRemote: (projectPath: string) => call<boolean>('git_has_remote', { projectPath }),
  gitFetchAll: (projectPath: string) => call<GitOpResult>('git_fetch_all', { projectPath }),
  gitPullMain: (projectPath: string) => call<GitOpResult>('git_pull_main', { projectPath }),
  gitStageFile: (worktreePath: string, filePath: string) => call<null>('git_stage_file', { worktreePath, filePath }),
  gitStageAll: (worktreePath: string) => call<null>('git_stage_all', { worktreePath }),
  gitUnstageFile: (worktreePath: string, filePath: string) =>
    call<null>('git_unstage_file', { worktreePath, filePath }),
  gitCommitStaged: (worktreePath: string, message: string) =>
    call<string>('git_commit_staged', { worktreePath, message }),
  gitStashPush: (worktreePath: string, message?: string | null) =>
    call<null>('git_stash_push', { worktreePath, message: orNull(message) }),
  gitStashPop: (worktreePath: string) => call<null>('git_stash_pop', { worktreePath }),
  gitStashList: (worktreePath: string) => call<StashEntry[]>('git_stash_list', { worktreePath }),

  // Workstream workspace
  generateWorkstreamName: (prompt: string) => call<string>('generate_workstream_name', { prompt }),
  createWorktree: (projectPath: string, slug: string) => call<WorktreeInfo>('create_worktree', { projectPath, slug }),
  reopenWorktree: (projectPath: string, slug: string, branchName: string) =>
    call<WorktreeInfo>('reopen_worktree', { projectPath, slug, branchName }),
  removeWorktree: (projectPath: string, slug: string) => call<null>('remove_worktree', { projectPath, slug }),
  getFileDiff: (worktreePath: string, filePath: string, diffMode?: string | null) =>
    call<FileDiff>('get_file_diff', { worktreePath, filePath, diffMode: orNull(diffMode) }),
  /** The working copy's old side alone (the file in HEAD, empty for a new file): for an editor that holds the text. */
  getFileBaseline: (worktreePath: string, filePath: string) =>
    call<string>('get_file_baseline', { worktreePath, filePath }),
  listProjectFiles: (path: string) => call<string[]>('list_project_files', { path }),
  detectEditorSettings: () => call<EditorSettings>('detect_editor_settings'),
  readTextFile: (path: string) => call<string>('read_text_file', { path }),
  writeTextFile: (path: string, content: string) => call<null>('write_text_file', { path, content }),
  searchInFiles: (path: string, query: string, maxResults?: number | null) =>
    call<SearchHit[]>('search_in_files', { path, query, maxResults: orNull(maxResults) }),
  scanProjectResources: (projectPath: string, knownWorktreePaths: string[], knownBranchNames: string[]) =>
    call<ResourceScan>('scan_project_resources', { projectPath, knownWorktreePaths, knownBranchNames }),
  cleanStaleFile: (path: string) => call<null>('clean_stale_file', { path }),
  gitPruneWorktrees: (projectPath: string) => call<null>('git_prune_worktrees', { projectPath }),
  checkpointStart: () => call<null>('checkpoint_start'),
  checkpointStop: () => call<null>('checkpoint_stop'),
  checkpointRegisterWorktree: (workstreamId: string, worktreePath: string) =>
    call<null>('checkpoint_register_worktree', { workstreamId, worktreePath }),
  checkpointUnregisterWorktree: (workstreamId: string) =>
    call<null>('checkpoint_unregister_worktree', { workstreamId }),

  // Terminals and dev servers
  detectDevServer: (path: string) => call<DetectedDevCommand | null>('detect_dev_server', { path }),
  startDevServer: (projectId: string, command: string, cwd: string) =>
    call<null>('start_dev_server', { projectId, command, cwd }),
  stopDevServer: (projectId: string) => call<null>('stop_dev_server', { projectId }),
  setErrorMonitoring: (enabled: boolean) => call<null>('set_error_monitoring', { enabled }),
  getDevServerErrors: (projectId?: string | null, severity?: string | null, sinceMinutes?: number | null) =>
    call<DevServerErrors>('get_dev_server_errors', {
      projectId: orNull(projectId),
      severity: orNull(severity),
      sinceMinutes: orNull(sinceMinutes),
    }),
  openPreviewWindow: (label: string, url: string, title: string) =>
    call<null>('open_preview_window', { label, url, title }),
  closePreviewWindow: (label: string) => call<null>('close_preview_window', { label }),
  ptySpawn: (workstreamId: string, worktreePath: string) => call<string>('pty_spawn', { workstreamId, worktreePath }),
  ptySpawnCommand: (request: PtyCommandRequest) =>
    call<string>('pty_spawn_command', {
      sessionKey: request.sessionKey,
      program: request.program,
      args: request.args,
      cwd: request.cwd,
      cols: orDefault(request.cols, 80),
      rows: orDefault(request.rows, 24),
    }),
  ptyWrite: (sessionId: string, data: string) => writePty(sessionId, data),
  ptyResize: (sessionId: string, cols: number, rows: number) => call<null>('pty_resize', { sessionId, cols, rows }),
  ptyKill: (sessionId: string) => call<null>('pty_kill', { sessionId }),
  ptyListSessions: () => call<string[]>('pty_list_sessions'),
  ptyScrollback: (sessionId: string) => call<PtyScrollback>('pty_scrollback', { sessionId }),

  // Agent sessions
  spawnAgent: (request: SpawnRequest) =>
    call<string>('spawn_agent', {
      workstreamId: request.workstreamId,
      sessionId: request.sessionId,
      agentCli: request.agentCli,
      worktreePath: request.worktreePath,
      prompt: request.prompt,
      env: request.env,
      continueSession: request.continueSession,
      // Only a missing list becomes empty; an explicit null is the caller's to send.
      contextFiles: request.contextFiles === undefined ? [] : request.contextFiles,
      model: orNull(request.model),
      effort: orNull(request.effort),
    }),
  spawnTerminalAgent: (request: TerminalAgentRequest) =>
    call<string>('spawn_terminal_agent', {
      workstreamId: request.workstreamId,
      agentCli: request.agentCli,
      worktreePath: request.worktreePath,
      env: request.env,
      model: orNull(request.model),
    }),
  resumeTerminalAgent: (request: TerminalResumeRequest) =>
    call<string>('resume_terminal_agent', {
      workstreamId: request.workstreamId,
      agentCli: request.agentCli,
      worktreePath: request.worktreePath,
      cliSessionId: request.cliSessionId,
      env: request.env,
      model: orNull(request.model),
    }),
  killAgent: (sessionId: string) => call<null>('kill_agent', { sessionId }),
  agentSendMessage: (ptySessionId: string, prompt: string, attachments: AttachmentPayload[], agentCli?: string) =>
    call<null>('agent_send_message', { ptySessionId, prompt, attachments, agentCli: agentCli ?? null }),
  readTranscriptActions: (cli: string, worktreePath: string, cliSessionId: string, offset: number) =>
    call<TranscriptActions>('read_transcript_actions', { cli, worktreePath, cliSessionId, offset }),
  resolveIdentityEnv: (identityId: string, agentCli: string, credentialId?: string | null) =>
    call<IdentityEnv>('resolve_identity_env', { identityId, agentCli, credentialId: orNull(credentialId) }),
  /** A new empty private folder for one tutor run. */
  createTutorFolder: () => call<string>('create_tutor_folder'),

  // Agent integration
  cleanupHooks: (sessionId: string) => call<null>('cleanup_session_hooks', { sessionId }),
  discoverCommands: (projectPath: string, agentCli: string) =>
    call<SlashCommand[]>('discover_commands', { projectPath, agentCli }),
  gitCheckpoint: (worktreePath: string, message?: string | null) =>
    call<string>('git_checkpoint', { worktreePath, message: orNull(message) }),
  gitStatusShort: (worktreePath: string) => call<string>('git_status_short', { worktreePath }),
  saveClipboardImage: (workstreamId: string, data: string, extension: string) =>
    call<string>('save_clipboard_image', { workstreamId, data, extension }),
  saveDroppedFile: (workstreamId: string, data: string, filename: string) =>
    call<string>('save_dropped_file', { workstreamId, data, filename }),
  adoptAttachments: (workstreamId: string, paths: string[]) =>
    call<string[]>('adopt_attachments', { workstreamId, paths }),
  cleanupAttachmentTemps: (workstreamId: string) => call<null>('cleanup_attachment_temps', { workstreamId }),
  mcpStageAttachments: (workstreamId: string, attachments: StoredAttachment[]) =>
    call<null>('mcp_stage_attachments', { workstreamId, attachments }),
  mcpGetAttachments: (workstreamId: string) => call<StoredAttachment[]>('mcp_get_attachments', { workstreamId }),
  mcpClearAttachments: (workstreamId: string) => call<null>('mcp_clear_attachments', { workstreamId }),

  // Providers and credentials
  detectClis: () => call<CliInfo[]>('detect_clis'),
  detectClaudeLogin: () => call<ClaudeLoginStatus>('detect_claude_login'),
  detectCodexLogin: () => call<CodexLoginStatus>('detect_codex_login'),
  detectCursorLogin: () => call<CursorLoginStatus>('detect_cursor_login'),
  detectOpencodeLogin: () => call<OpencodeLoginStatus>('detect_opencode_login'),
  detectAwsProfiles: () => call<AwsProfiles>('detect_aws_profiles'),
  detectAllLogins: () => call<AllLogins>('detect_all_logins'),
  detectLoginFromConfigDir: (path: string) => call<ConfigDirLogin>('detect_login_from_config_dir', { path }),
  runOpencodeAuth: () => call<OpencodeLoginStatus>('run_opencode_auth'),
  cursorCliLogin: () => call<CursorLoginStatus>('cursor_cli_login'),
  installCli: (name: string) => call<InstallResult>('install_cli', { name }),
  validateApiKey: (provider: string, apiKey: string) =>
    call<ApiKeyValidation>('validate_api_key', { provider, apiKey }),
  fetchProviderModels: (
    provider: string,
    apiKey?: string | null,
    awsProfile?: string | null,
    awsRegion?: string | null,
  ) =>
    call<ProviderModelsResult>('fetch_provider_models', {
      provider,
      apiKey: orNull(apiKey),
      awsProfile: orNull(awsProfile),
      awsRegion: orNull(awsRegion),
    }),
  listBedrockModels: (profileName: string, region: string) =>
    call<string[]>('list_bedrock_models', { profileName, region }),
  validateCredential: (credentialId: string) => call<CredentialValidation>('validate_credential', { credentialId }),
  startOpenaiOauth: () => call<OAuthResult>('start_openai_oauth'),
  refreshOpenaiToken: (refreshToken: string) => call<RefreshResult>('refresh_openai_token', { refreshToken }),
}

export type Api = typeof api

/** One subscription method per event a view listens to; each resolves to its unsubscribe function. */
export const events = {
  onSessionEvent: (handler: EventHandler<SessionEvent>): Promise<Unlisten> => listenEvent('session-event', handler),
  onSessionIdCaptured: (handler: EventHandler<SessionIdCaptured>): Promise<Unlisten> =>
    listenEvent('session-id-captured', handler),
  onPtyOutput: (handler: EventHandler<PtyOutput>): Promise<Unlisten> => listenEvent('pty-output', handler),
  onPtyExit: (handler: EventHandler<PtyExit>): Promise<Unlisten> => listenEvent('pty-exit', handler),
  onDevServerEvent: (handler: EventHandler<DevServerEvent>): Promise<Unlisten> =>
    listenEvent('dev-server-event', handler),
  onDevServerError: (handler: EventHandler<DevServerErrorEvent>): Promise<Unlisten> =>
    listenEvent('dev-server-error', handler),
  onCheckpoint: (handler: EventHandler<CheckpointEvent>): Promise<Unlisten> => listenEvent('checkpoint', handler),
}

export type Events = typeof events

// One method per back-end command. Each method takes the command's arguments positionally, puts
// them under the command's camelCase keys, fills in the defaults of optional ones and returns the
// bridge's promise untouched: callers decide how to show a failure.
import { invokeCommand, listenEvent, type EventHandler, type Unlisten } from './bridge'

export interface HealthInfo {
  version: string
  platform: string
  plugins_loaded: string[]
}

export interface AttachmentPayload {
  path: string
  mimeType: string
  isImage: boolean
}

export type StoredAttachment = AttachmentPayload
export type EnvMap = Record<string, string>
type Opt<T> = T | null | undefined

/** Optional arguments the back end reads as "absent" travel as null, never as a missing key. */
const orNull = <T>(value: Opt<T>): T | null => value ?? null
/** Numeric defaults apply to both undefined and null. */
const orDefault = <T>(value: Opt<T>, fallback: T): T => value ?? fallback

type Answer<T> = Promise<T | undefined>
const call = <T>(command: string, args?: Record<string, unknown>): Answer<T> =>
  args === undefined ? invokeCommand<T>(command) : invokeCommand<T>(command, args)

export const api = {
  // Application
  healthCheck: () => call<HealthInfo>('health_check'),

  // Git
  checkGitRepo: <T = unknown>(path: string) => call<T>('check_git_repo', { path }),
  initGitRepo: <T = unknown>(path: string) => call<T>('init_git_repo', { path }),
  getWorktreeChanges: <T = unknown>(worktreePath: string) => call<T>('get_worktree_changes', { worktreePath }),
  gitDiffStats: <T = unknown>(worktreePath: string) => call<T>('git_diff_stats', { worktreePath }),
  gitCurrentBranch: <T = unknown>(path: string) => call<T>('git_current_branch', { path }),
  gitCommitFiles: <T = unknown>(worktreePath: string, hash: string) =>
    call<T>('git_commit_files', { worktreePath, hash }),
  gitMergePreflight: <T = unknown>(projectPath: string, worktreePath: string, branchName: string) =>
    call<T>('git_merge_preflight', { projectPath, worktreePath, branchName }),
  gitSquashMerge: <T = unknown>(projectPath: string, branchName: string, worktreeSlug: string, commitMessage: string) =>
    call<T>('git_squash_merge', { projectPath, branchName, worktreeSlug, commitMessage }),
  gitMerge: <T = unknown>(projectPath: string, branchName: string, worktreeSlug: string) =>
    call<T>('git_merge', { projectPath, branchName, worktreeSlug }),
  gitDeleteBranch: <T = unknown>(projectPath: string, branchName: string) =>
    call<T>('git_delete_branch', { projectPath, branchName }),
  gitChangedFilesVsMain: <T = unknown>(worktreePath: string) => call<T>('git_changed_files_vs_main', { worktreePath }),
  gitRebaseOntoMain: <T = unknown>(worktreePath: string) => call<T>('git_rebase_onto_main', { worktreePath }),
  gitHeadHash: <T = unknown>(repoPath: string) => call<T>('git_head_hash', { repoPath }),
  gitSyncWorkingDir: <T = unknown>(projectPath: string) => call<T>('git_sync_working_dir', { projectPath }),
  gitBranchHistory: <T = unknown>(projectPath: string, branchName: string) =>
    call<T>('git_branch_history', { projectPath, branchName }),
  gitBranchContentMerged: <T = unknown>(projectPath: string, branchName: string) =>
    call<T>('git_branch_content_merged', { projectPath, branchName }),
  gitDefaultBranchHistory: <T = unknown>(projectPath: string, limit: number) =>
    call<T>('git_default_branch_history', { projectPath, limit }),
  gitMainCommitsSinceFork: <T = unknown>(projectPath: string, branchName: string) =>
    call<T>('git_main_commits_since_fork', { projectPath, branchName }),
  gitPushBranch: <T = unknown>(projectPath: string, branchName: string) =>
    call<T>('git_push_branch', { projectPath, branchName }),
  gitFetchAll: <T = unknown>(projectPath: string) => call<T>('git_fetch_all', { projectPath }),
  gitPullMain: <T = unknown>(projectPath: string) => call<T>('git_pull_main', { projectPath }),
  gitStageFile: <T = unknown>(worktreePath: string, filePath: string) =>
    call<T>('git_stage_file', { worktreePath, filePath }),
  gitStageAll: <T = unknown>(worktreePath: string) => call<T>('git_stage_all', { worktreePath }),
  gitUnstageFile: <T = unknown>(worktreePath: string, filePath: string) =>
    call<T>('git_unstage_file', { worktreePath, filePath }),
  gitCommitStaged: <T = unknown>(worktreePath: string, message: string) =>
    call<T>('git_commit_staged', { worktreePath, message }),
  gitStashPush: <T = unknown>(worktreePath: string, message?: string | null) =>
    call<T>('git_stash_push', { worktreePath, message: orNull(message) }),
  gitStashPop: <T = unknown>(worktreePath: string) => call<T>('git_stash_pop', { worktreePath }),
  gitStashList: <T = unknown>(worktreePath: string) => call<T>('git_stash_list', { worktreePath }),

  // Workstream workspace
  generateWorkstreamName: (prompt: string) => call<string>('generate_workstream_name', { prompt }),
  createWorktree: <T = unknown>(projectPath: string, slug: string) => call<T>('create_worktree', { projectPath, slug }),
  reopenWorktree: <T = unknown>(projectPath: string, slug: string, branchName: string) =>
    call<T>('reopen_worktree', { projectPath, slug, branchName }),
  removeWorktree: (projectPath: string, slug: string) => call<null>('remove_worktree', { projectPath, slug }),
  getFileDiff: <T = unknown>(worktreePath: string, filePath: string, diffMode?: string | null) =>
    call<T>('get_file_diff', { worktreePath, filePath, diffMode: orNull(diffMode) }),
  listProjectFiles: (path: string) => call<string[]>('list_project_files', { path }),
  detectEditorSettings: <T = unknown>() => call<T>('detect_editor_settings'),
  readTextFile: (path: string) => call<string>('read_text_file', { path }),
  writeTextFile: (path: string, content: string) => call<null>('write_text_file', { path, content }),
  searchInFiles: <T = unknown>(path: string, query: string, maxResults?: number | null) =>
    call<T>('search_in_files', { path, query, maxResults: orNull(maxResults) }),
  scanProjectResources: <T = unknown>(projectPath: string, knownWorktreePaths: string[], knownBranchNames: string[]) =>
    call<T>('scan_project_resources', { projectPath, knownWorktreePaths, knownBranchNames }),
  cleanStaleFile: (path: string) => call<null>('clean_stale_file', { path }),
  checkpointStart: () => call<null>('checkpoint_start'),
  checkpointStop: () => call<null>('checkpoint_stop'),
  checkpointRegisterWorktree: (workstreamId: string, worktreePath: string) =>
    call<null>('checkpoint_register_worktree', { workstreamId, worktreePath }),
  checkpointUnregisterWorktree: (workstreamId: string) =>
    call<null>('checkpoint_unregister_worktree', { workstreamId }),

  // Terminals and dev servers
  detectDevServer: <T = unknown>(path: string) => call<T>('detect_dev_server', { path }),
  startDevServer: (projectId: string, command: string, cwd: string) =>
    call<null>('start_dev_server', { projectId, command, cwd }),
  stopDevServer: (projectId: string) => call<null>('stop_dev_server', { projectId }),
  setErrorMonitoring: (enabled: boolean) => call<null>('set_error_monitoring', { enabled }),
  getDevServerErrors: <T = unknown>(projectId?: string | null, severity?: string | null, sinceMinutes?: number | null) =>
    call<T>('get_dev_server_errors', {
      projectId: orNull(projectId),
      severity: orNull(severity),
      sinceMinutes: orNull(sinceMinutes),
    }),
  openPreviewWindow: (label: string, url: string, title: string) =>
    call<null>('open_preview_window', { label, url, title }),
  closePreviewWindow: (label: string) => call<null>('close_preview_window', { label }),
  ptySpawn: (workstreamId: string, worktreePath: string) => call<string>('pty_spawn', { workstreamId, worktreePath }),
  ptySpawnCommand: (
    sessionKey: string,
    program: string,
    args: string[],
    cwd: string,
    cols?: number | null,
    rows?: number | null,
  ) =>
    call<string>('pty_spawn_command', {
      sessionKey,
      program,
      args,
      cwd,
      cols: orDefault(cols, 80),
      rows: orDefault(rows, 24),
    }),
  ptyWrite: (sessionId: string, data: string) => call<null>('pty_write', { sessionId, data }),
  ptyResize: (sessionId: string, cols: number, rows: number) => call<null>('pty_resize', { sessionId, cols, rows }),
  ptyKill: (sessionId: string) => call<null>('pty_kill', { sessionId }),
  ptyListSessions: () => call<string[]>('pty_list_sessions'),

  // Agent sessions
  spawnAgent: (
    workstreamId: string,
    sessionId: string,
    agentCli: string,
    worktreePath: string,
    prompt: string,
    env: EnvMap,
    continueSession: boolean,
    contextFiles?: string[] | null,
    model?: string | null,
    effort?: string | null,
  ) =>
    call<string>('spawn_agent', {
      workstreamId,
      sessionId,
      agentCli,
      worktreePath,
      prompt,
      env,
      continueSession,
      // Only a missing list becomes empty; an explicit null is the caller's to send.
      contextFiles: contextFiles === undefined ? [] : contextFiles,
      model: orNull(model),
      effort: orNull(effort),
    }),
  spawnTerminalAgent: (workstreamId: string, agentCli: string, worktreePath: string, env: EnvMap, model?: string | null) =>
    call<string>('spawn_terminal_agent', { workstreamId, agentCli, worktreePath, env, model: orNull(model) }),
  resumeTerminalAgent: (
    workstreamId: string,
    agentCli: string,
    worktreePath: string,
    cliSessionId: string,
    env: EnvMap,
    model?: string | null,
  ) =>
    call<string>('resume_terminal_agent', {
      workstreamId,
      agentCli,
      worktreePath,
      cliSessionId,
      env,
      model: orNull(model),
    }),
  killAgent: (sessionId: string) => call<null>('kill_agent', { sessionId }),
  agentSendMessage: (ptySessionId: string, prompt: string, attachments: AttachmentPayload[]) =>
    call<null>('agent_send_message', { ptySessionId, prompt, attachments }),
  readTranscriptActions: <T = unknown>(cli: string, worktreePath: string, cliSessionId: string, offset: number) =>
    call<T>('read_transcript_actions', { cli, worktreePath, cliSessionId, offset }),
  resolveIdentityEnv: <T = unknown>(identityId: string, agentCli: string, credentialId?: string | null) =>
    call<T>('resolve_identity_env', { identityId, agentCli, credentialId: orNull(credentialId) }),

  // Agent integration
  cleanupHooks: (sessionId: string) => call<null>('cleanup_session_hooks', { sessionId }),
  discoverCommands: <T = unknown>(projectPath: string, agentCli: string) =>
    call<T>('discover_commands', { projectPath, agentCli }),
  gitCheckpoint: (worktreePath: string, message?: string | null) =>
    call<string>('git_checkpoint', { worktreePath, message: orNull(message) }),
  gitStatusShort: (worktreePath: string) => call<string>('git_status_short', { worktreePath }),
  saveClipboardImage: (workstreamId: string, data: string, extension: string) =>
    call<string>('save_clipboard_image', { workstreamId, data, extension }),
  saveDroppedFile: (workstreamId: string, data: string, filename: string) =>
    call<string>('save_dropped_file', { workstreamId, data, filename }),
  cleanupAttachmentTemps: (workstreamId: string) => call<null>('cleanup_attachment_temps', { workstreamId }),
  mcpStageAttachments: (workstreamId: string, attachments: StoredAttachment[]) =>
    call<null>('mcp_stage_attachments', { workstreamId, attachments }),
  mcpClearAttachments: (workstreamId: string) => call<null>('mcp_clear_attachments', { workstreamId }),

  // Providers and credentials
  detectClis: <T = unknown>() => call<T>('detect_clis'),
  detectClaudeLogin: <T = unknown>() => call<T>('detect_claude_login'),
  detectCodexLogin: <T = unknown>() => call<T>('detect_codex_login'),
  detectCursorLogin: <T = unknown>() => call<T>('detect_cursor_login'),
  detectOpencodeLogin: <T = unknown>() => call<T>('detect_opencode_login'),
  detectAwsProfiles: <T = unknown>() => call<T>('detect_aws_profiles'),
  detectAllLogins: <T = unknown>() => call<T>('detect_all_logins'),
  detectLoginFromConfigDir: <T = unknown>(path: string) => call<T>('detect_login_from_config_dir', { path }),
  runOpencodeAuth: <T = unknown>() => call<T>('run_opencode_auth'),
  cursorCliLogin: <T = unknown>() => call<T>('cursor_cli_login'),
  installCli: <T = unknown>(name: string) => call<T>('install_cli', { name }),
  validateApiKey: <T = unknown>(provider: string, apiKey: string) => call<T>('validate_api_key', { provider, apiKey }),
  fetchProviderModels: <T = unknown>(
    provider: string,
    apiKey?: string | null,
    awsProfile?: string | null,
    awsRegion?: string | null,
  ) =>
    call<T>('fetch_provider_models', {
      provider,
      apiKey: orNull(apiKey),
      awsProfile: orNull(awsProfile),
      awsRegion: orNull(awsRegion),
    }),
  listBedrockModels: <T = unknown>(profileName: string, region: string) =>
    call<T>('list_bedrock_models', { profileName, region }),
  validateCredential: <T = unknown>(credentialId: string) => call<T>('validate_credential', { credentialId }),
  startOpenaiOauth: <T = unknown>() => call<T>('start_openai_oauth'),
  refreshOpenaiToken: <T = unknown>(refreshToken: string) => call<T>('refresh_openai_token', { refreshToken }),
}

export type Api = typeof api

/** One subscription method per event a view listens to; each resolves to its unsubscribe function. */
export const events = {
  onSessionEvent: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> => listenEvent('session-event', handler),
  onSessionIdCaptured: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> =>
    listenEvent('session-id-captured', handler),
  onPtyOutput: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> => listenEvent('pty-output', handler),
  onPtyExit: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> => listenEvent('pty-exit', handler),
  onDevServerEvent: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> =>
    listenEvent('dev-server-event', handler),
  onDevServerError: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> =>
    listenEvent('dev-server-error', handler),
  onCheckpoint: <P = unknown>(handler: EventHandler<P>): Promise<Unlisten> => listenEvent('checkpoint', handler),
}

export type Events = typeof events

import { afterEach, describe, expect, it, vi } from 'vitest'
import { freshImport, installFakeShell, removeFakeShell, type FakeShell } from './testing/fakeShell'

// method, command, then the parameters in order: the contract with the back end's command table.
const COMMANDS = `
healthCheck health_check
checkGitRepo check_git_repo path
initGitRepo init_git_repo path
getWorktreeChanges get_worktree_changes worktreePath
gitDiffStats git_diff_stats worktreePath
gitCurrentBranch git_current_branch path
gitCommitFiles git_commit_files worktreePath hash
gitMergePreflight git_merge_preflight projectPath worktreePath branchName
gitSquashMerge git_squash_merge projectPath branchName worktreeSlug commitMessage
gitMerge git_merge projectPath branchName worktreeSlug
gitDeleteBranch git_delete_branch projectPath branchName
gitChangedFilesVsMain git_changed_files_vs_main worktreePath
gitRebaseOntoMain git_rebase_onto_main worktreePath
gitHeadHash git_head_hash repoPath
gitSyncWorkingDir git_sync_working_dir projectPath
gitBranchHistory git_branch_history projectPath branchName
gitBranchContentMerged git_branch_content_merged projectPath branchName
gitDefaultBranchHistory git_default_branch_history projectPath limit
gitMainCommitsSinceFork git_main_commits_since_fork projectPath branchName
gitPushBranch git_push_branch projectPath branchName
gitFetchAll git_fetch_all projectPath
gitPullMain git_pull_main projectPath
gitStageFile git_stage_file worktreePath filePath
gitStageAll git_stage_all worktreePath
gitUnstageFile git_unstage_file worktreePath filePath
gitCommitStaged git_commit_staged worktreePath message
gitStashPush git_stash_push worktreePath message
gitStashPop git_stash_pop worktreePath
gitStashList git_stash_list worktreePath
generateWorkstreamName generate_workstream_name prompt
createWorktree create_worktree projectPath slug
reopenWorktree reopen_worktree projectPath slug branchName
removeWorktree remove_worktree projectPath slug
getFileDiff get_file_diff worktreePath filePath diffMode
listProjectFiles list_project_files path
detectEditorSettings detect_editor_settings
readTextFile read_text_file path
writeTextFile write_text_file path content
searchInFiles search_in_files path query maxResults
scanProjectResources scan_project_resources projectPath knownWorktreePaths knownBranchNames
cleanStaleFile clean_stale_file path
checkpointStart checkpoint_start
checkpointStop checkpoint_stop
checkpointRegisterWorktree checkpoint_register_worktree workstreamId worktreePath
checkpointUnregisterWorktree checkpoint_unregister_worktree workstreamId
detectDevServer detect_dev_server path
startDevServer start_dev_server projectId command cwd
stopDevServer stop_dev_server projectId
setErrorMonitoring set_error_monitoring enabled
getDevServerErrors get_dev_server_errors projectId severity sinceMinutes
openPreviewWindow open_preview_window label url title
closePreviewWindow close_preview_window label
ptySpawn pty_spawn workstreamId worktreePath
ptySpawnCommand pty_spawn_command sessionKey program args cwd cols rows
ptyWrite pty_write sessionId data
ptyResize pty_resize sessionId cols rows
ptyKill pty_kill sessionId
ptyListSessions pty_list_sessions
spawnAgent spawn_agent workstreamId sessionId agentCli worktreePath prompt env continueSession contextFiles model effort
spawnTerminalAgent spawn_terminal_agent workstreamId agentCli worktreePath env model
resumeTerminalAgent resume_terminal_agent workstreamId agentCli worktreePath cliSessionId env model
killAgent kill_agent sessionId
agentSendMessage agent_send_message ptySessionId prompt attachments
readTranscriptActions read_transcript_actions cli worktreePath cliSessionId offset
resolveIdentityEnv resolve_identity_env identityId agentCli credentialId
cleanupHooks cleanup_session_hooks sessionId
discoverCommands discover_commands projectPath agentCli
gitCheckpoint git_checkpoint worktreePath message
gitStatusShort git_status_short worktreePath
saveClipboardImage save_clipboard_image workstreamId data extension
saveDroppedFile save_dropped_file workstreamId data filename
cleanupAttachmentTemps cleanup_attachment_temps workstreamId
mcpStageAttachments mcp_stage_attachments workstreamId attachments
mcpClearAttachments mcp_clear_attachments workstreamId
detectClis detect_clis
detectClaudeLogin detect_claude_login
detectCodexLogin detect_codex_login
detectCursorLogin detect_cursor_login
detectOpencodeLogin detect_opencode_login
detectAwsProfiles detect_aws_profiles
detectAllLogins detect_all_logins
detectLoginFromConfigDir detect_login_from_config_dir path
runOpencodeAuth run_opencode_auth
cursorCliLogin cursor_cli_login
installCli install_cli name
validateApiKey validate_api_key provider apiKey
fetchProviderModels fetch_provider_models provider apiKey awsProfile awsRegion
listBedrockModels list_bedrock_models profileName region
validateCredential validate_credential credentialId
startOpenaiOauth start_openai_oauth
refreshOpenaiToken refresh_openai_token refreshToken
`
  .trim()
  .split('\n')
  .map((line) => {
    const [method = '', command = '', ...params] = line.split(' ')
    return { method, command, params }
  })

const EVENTS = {
  onSessionEvent: 'session-event',
  onSessionIdCaptured: 'session-id-captured',
  onPtyOutput: 'pty-output',
  onPtyExit: 'pty-exit',
  onDevServerEvent: 'dev-server-event',
  onDevServerError: 'dev-server-error',
  onCheckpoint: 'checkpoint',
}

const SPAWN = ['ws', 's', 'claude', '/w', 'hi', {}, false] as const
const SPAWN_ARGS = { workstreamId: 'ws', sessionId: 's', agentCli: 'claude', worktreePath: '/w', prompt: 'hi' }
const SPAWN_ARGS_FULL = { ...SPAWN_ARGS, env: {}, continueSession: false }

type AnyMethod = (...args: unknown[]) => Promise<unknown>
const loadApi = () => freshImport(() => import('./api'))

afterEach(removeFakeShell)

describe('api inside the desktop shell', () => {
  let fake: FakeShell
  const sent = () => fake.invoke.mock.calls.at(-1)

  async function shellApi() {
    fake = installFakeShell()
    return (await loadApi()).api as unknown as Record<string, AnyMethod>
  }

  it('has exactly one method per command of the table', async () => {
    const api = await shellApi()
    expect(Object.keys(api).sort()).toEqual(COMMANDS.map((c) => c.method).sort())
    expect(COMMANDS).toHaveLength(91)
  })

  it.each(COMMANDS)('$method sends $command with its parameters under their keys, in order', async (row) => {
    const api = await shellApi()
    // Distinct, non-null values pass through every default untouched.
    const values = row.params.map((name, i) => `${name}-value-${i}`)
    await api[row.method]!(...values)
    const [command, args] = sent() ?? []
    expect(command).toBe(row.command)
    expect(Object.entries(args as object)).toEqual(row.params.map((name, i) => [name, values[i]]))
  })

  it.each([
    ['gitStashPush', ['/w'], { worktreePath: '/w', message: null }],
    ['gitStashPush', ['/w', null], { worktreePath: '/w', message: null }],
    ['gitStashPush', ['/w', ''], { worktreePath: '/w', message: '' }],
    ['getFileDiff', ['/w', 'a.txt'], { worktreePath: '/w', filePath: 'a.txt', diffMode: null }],
    ['searchInFiles', ['/w', 'q', 0], { path: '/w', query: 'q', maxResults: 0 }],
    ['getDevServerErrors', [], { projectId: null, severity: null, sinceMinutes: null }],
    ['gitCheckpoint', ['/w', ''], { worktreePath: '/w', message: '' }],
    ['ptySpawnCommand', ['k', 'sh', [], '/w'], { sessionKey: 'k', program: 'sh', args: [], cwd: '/w', cols: 80, rows: 24 }],
    ['ptySpawnCommand', ['k', 'sh', [], '/w', null, null], { sessionKey: 'k', program: 'sh', args: [], cwd: '/w', cols: 80, rows: 24 }],
    ['ptySpawnCommand', ['k', 'sh', [], '/w', 120, 0], { sessionKey: 'k', program: 'sh', args: [], cwd: '/w', cols: 120, rows: 0 }],
    ['fetchProviderModels', ['openai', ''], { provider: 'openai', apiKey: '', awsProfile: null, awsRegion: null }],
    ['resolveIdentityEnv', ['i', 'claude'], { identityId: 'i', agentCli: 'claude', credentialId: null }],
    // contextFiles: only a missing list becomes empty; an explicit null is sent as null.
    ['spawnAgent', [...SPAWN], { ...SPAWN_ARGS_FULL, contextFiles: [], model: null, effort: null }],
    ['spawnAgent', [...SPAWN, null, '', null], { ...SPAWN_ARGS_FULL, contextFiles: null, model: '', effort: null }],
    ['healthCheck', [], {}],
    ['ptyListSessions', [], {}],
  ] as const)('%s(%j) fills in the defaults', async (method, args, expected) => {
    const api = await shellApi()
    await api[method]!(...args)
    expect(sent()?.[1]).toStrictEqual(expected)
  })

  it('resolves with the answer and rejects with the back end message, adding nothing', async () => {
    const api = await shellApi()
    fake.answers.set('git_current_branch', { ok: 'main' })
    fake.answers.set('git_stage_file', { err: 'Worktree path does not exist: /missing' })
    await expect(api.gitCurrentBranch!('/r')).resolves.toBe('main')
    await expect(api.gitStageFile!('/missing', 'a.txt')).rejects.toBe('Worktree path does not exist: /missing')
  })

  it('each event method subscribes to its event and hands over the payload', async () => {
    fake = installFakeShell()
    const { events } = await loadApi()
    expect(Object.keys(events).sort()).toEqual(Object.keys(EVENTS).sort())
    for (const [method, event] of Object.entries(EVENTS)) {
      const handler = vi.fn()
      const unlisten = await (events as Record<string, (h: (p: unknown) => void) => Promise<() => void>>)[method]!(
        handler,
      )
      fake.emit(event, { from: event })
      unlisten()
      fake.emit(event, { from: 'after' })
      expect(handler, method).toHaveBeenCalledExactlyOnceWith({ from: event })
    }
  })
})

describe('api outside the desktop shell', () => {
  it('healthCheck resolves to undefined after one warning; onPtyOutput never calls its handler', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const { api, events } = await loadApi()
    await expect(api.healthCheck()).resolves.toBeUndefined()
    expect(warn).toHaveBeenCalledTimes(1)
    expect(String(warn.mock.calls[0]?.[0])).toContain('health_check')
    const handler = vi.fn()
    const unlisten = await events.onPtyOutput(handler)
    expect(unlisten()).toBeUndefined()
    expect(handler).not.toHaveBeenCalled()
  })
})

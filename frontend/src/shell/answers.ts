// The records the back end answers with, one type per record and with the same keys the back end
// writes (mostly camelCase; a few records keep snake_case keys because their readers expect them).
// Commands that answer nothing on success answer `null`.

// Application

export interface HealthInfo {
  version: string
  platform: string
  plugins_loaded: string[]
}

// Git

export interface GitRepoStatus {
  isGitRepo: boolean
  hasCommits: boolean
}

/** The kind of change as git's lower-case word: "modified", "added", "deleted", "renamed" ... */
export type FileChangeStatus = string

export interface FileChange {
  path: string
  status: FileChangeStatus
}

export interface CommitSummary {
  hash: string
  message: string
}

export interface WorktreeChanges {
  defaultBranch: string
  againstBase: FileChange[]
  commits: CommitSummary[]
  staged: FileChange[]
  unstaged: FileChange[]
  ahead: number
  behind: number
  // Unmerged paths of a stopped rebase or merge.
  conflicted: string[]
  rebase: RebaseState | null
}

/** A rebase that stopped in the working copy. */
export interface RebaseState {
  headName: string
  onto: string
  step: number
  total: number
}

export interface FileDiffStat {
  path: string
  additions: number
  deletions: number
  status: FileChangeStatus
}

export interface DiffStats {
  files: FileDiffStat[]
  totalAdditions: number
  totalDeletions: number
}

export interface CommitInfo {
  hash: string
  message: string
  author: string
  timestamp: number
  parents: string[]
  refs: string[]
}

export interface MergeInfo {
  mergeHash: string
  mergeType: 'merge' | 'squash' | string
  mergeMessage: string
}

export interface BranchHistory {
  defaultBranch: string
  branchName: string
  branchExists: boolean
  commits: CommitInfo[]
  mergeInfo: MergeInfo | null
  ahead: number
  behind: number
}

export interface DefaultBranchHistory {
  defaultBranch: string
  commits: CommitInfo[]
}

export interface StashEntry {
  index: number
  message: string
}

export interface PreflightCheck {
  key: 'worktree_dirty' | 'main_dirty' | 'main_behind' | 'conflicts' | string
  passed: boolean
  message: string
  files: string[]
}

export interface MergeReadiness {
  checks: PreflightCheck[]
  ready: boolean
}

/** Merge, squash-merge, pull, fetch and working-copy sync. */
export interface GitOpResult {
  success: boolean
  message: string
}

export interface RebaseResult {
  success: boolean
  message: string
  conflictFiles: string[]
}

export interface PushResult {
  success: boolean
  remoteUrl: string
  message: string
}

// Workstream workspace

export interface WorktreeInfo {
  path: string
  branchName: string
}

export interface FileDiff {
  oldContent: string
  newContent: string
  isNewFile: boolean
}

export interface SearchHit {
  file: string
  line: number
  text: string
}

export interface EditorSettings {
  tabSize: number
  insertSpaces: boolean
  wordWrap: boolean
  trimTrailingWhitespace: boolean
  insertFinalNewline: boolean
  detectedFrom: 'cursor' | 'vscode' | 'none'
}

export interface OrphanWorktree {
  dirName: string
  path: string
  sizeBytes: number
  isDirty: boolean
  lastModified: number
}

export interface OrphanBranch {
  name: string
  // null when git could not count the commits: never to be read as "merged"
  aheadCount: number | null
  lastCommitMsg: string
  lastCommitDate: string
}

export interface StaleFile {
  path: string
  sizeBytes: number
}

export interface ResourceScan {
  orphanWorktrees: OrphanWorktree[]
  orphanBranches: OrphanBranch[]
  staleFiles: StaleFile[]
  autoCleanedCount: number
  // Worktrees git still records whose folders are gone; their branches cannot be deleted.
  prunableWorktrees: PrunableWorktree[]
}

export interface PrunableWorktree {
  path: string
  branch: string
  reason: string
}

// Terminals and dev servers

export interface DetectedDevCommand {
  command: string
  port: number | null
  detectedFrom: string
}

export interface DevServerErrorEntry {
  severity: 'error' | 'warning'
  message: string
  count: number
  firstSeen: string
  lastSeen: string
}

export interface DevServerReport {
  projectId: string
  status: 'running'
  errors: DevServerErrorEntry[]
  summary: string
}

export interface DevServerErrors {
  devServers: DevServerReport[]
}

// Agent sessions

export interface TranscriptAction {
  eventType: string
  content: string
  toolName: string | null
  filePath: string | null
  timestamp: number
}

/** The actions read and the byte offset to continue from. */
export type TranscriptActions = [TranscriptAction[], number]

export interface IdentityEnv {
  env: Record<string, string>
  warnings: string[]
}

// Agent integration

export interface AttachmentPayload {
  path: string
  mimeType: string
  isImage: boolean
}

export type StoredAttachment = AttachmentPayload

export interface SlashCommand {
  name: string
  source: 'claude' | 'cursor' | 'codex' | 'opencode' | 'velquist' | string
  description: string
  template: string
  hasArgs: boolean
}

// Providers and credentials

export interface CliInfo {
  name: string
  available: boolean
  version: string | null
  path: string | null
}

export interface InstallResult {
  success: boolean
  error: string | null
}

export interface ClaudeLoginStatus {
  detected: boolean
  email: string | null
  orgName: string | null
}

export interface CodexLoginStatus {
  detected: boolean
  email: string | null
  account_id: string | null
}

export interface CursorLoginStatus {
  detected: boolean
  email: string | null
}

export interface OpencodeLoginStatus {
  detected: boolean
  email: string | null
  provider: string | null
}

export interface AwsProfile {
  name: string
  region: string | null
}

export interface AwsProfiles {
  profiles: AwsProfile[]
}

export interface AllLogins {
  claude: ClaudeLoginStatus
  codex: CodexLoginStatus
  cursor: CursorLoginStatus
  opencode: OpencodeLoginStatus
  aws: AwsProfiles
}

export interface ConfigDirLogin {
  detected: boolean
  provider: 'anthropic' | 'openai' | 'cursor' | ''
  email: string | null
  orgName: string | null
  configDir: string
  error: string | null
}

export interface ApiKeyValidation {
  valid: boolean
  models: string[]
  error: string | null
}

export interface ProviderModel {
  provider: string
  model_id: string
  display_name: string
}

export interface ProviderModelsResult {
  models: ProviderModel[]
  error: string | null
}

export interface CredentialValidation {
  status: 'valid' | 'expired' | 'error'
  message: string
  remediation: string | null
  blocking: boolean
}

export interface OAuthResult {
  success: boolean
  email: string | null
  accessToken: string | null
  refreshToken: string | null
  expiresAt: number | null
  error: string | null
}

export interface RefreshResult {
  success: boolean
  accessToken: string | null
  /** The new refresh token when the provider rotated it; null when the old one stays valid. */
  refreshToken: string | null
  expiresAt: number | null
  error: string | null
}

// Event payloads

export type SessionEventType = 'output' | 'thinking' | 'tool_call' | 'file_change' | 'error' | 'status'

export interface SessionEvent {
  id: string
  sessionId: string
  eventType: SessionEventType
  content: string
  timestamp: number
  filePath?: string | null
  diff?: string | null
  toolName?: string | null
  model?: string | null
}

export interface SessionIdCaptured {
  workstreamId: string
  cliSessionId: string
}

/**
 * `data` is the output's bytes in standard Base64; `end` counts the bytes the session printed up
 * to the chunk's last one.
 */
export interface PtyOutput {
  sessionId: string
  data: string
  end?: number
}

/** A session's kept recent output, `end` as in `PtyOutput`. */
export interface PtyScrollback {
  data: string
  end: number
}

export interface PtyExit {
  sessionId: string
  exitCode: number
}

export interface CheckpointEvent {
  workstream_id: string
  timestamp: number
  message: string
}

export interface DevServerEvent {
  projectId: string
  eventType: 'starting' | 'ready' | 'output' | 'stopped'
  content: string
  port: number | null
  url: string | null
}

export interface DevServerErrorEvent {
  projectId: string
  severity: 'error' | 'warning'
  message: string
  count: number
  /** Where the error points ("src/main.tsx:9:4"); empty when the output did not say. */
  location?: string
  /** The code frame and stack printed under it. */
  detail?: string
}

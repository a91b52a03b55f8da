// The real agent CLIs installed from compat/package-lock.json, and a home folder set up so each
// talks to the local stand-ins (standins/standin.mjs) and to nothing else: no update checks, no
// telemetry, no first-run questions.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const COMPAT_DIR = join(dirname(fileURLToPath(import.meta.url)), '..')
export const CLI_BIN = join(COMPAT_DIR, 'node_modules', '.bin')
export const CLI_NAMES = ['claude', 'codex', 'opencode']

/** The key the stand-ins accept (any key but "bad-key"); it is no secret. */
export const GOOD_KEY = 'sk-standin-0123456789abcdefghij'
export const CODEX_MODEL = 'gpt-5.5'
export const OPENCODE_MODEL = 'standin/standin-chat'

export const clisInstalled = () => CLI_NAMES.every((name) => existsSync(join(CLI_BIN, name)))

/**
 * A folder with `bin/` (the three real CLIs, linked) and a login shell whose PATH starts with it,
 * as tests/fixtures/install_fake_clis.sh makes for the fakes.
 */
export function makeCliRoot() {
  const root = mkdtempSync(join(tmpdir(), 'velquist-real-clis-'))
  mkdirSync(join(root, 'bin'))
  for (const name of CLI_NAMES) symlinkSync(join(CLI_BIN, name), join(root, 'bin', name))
  writeFileSync(
    join(root, 'login-shell'),
    `#!/bin/sh\nPATH='${root}/bin:/usr/local/bin:/usr/bin:/bin'\nexport PATH\n[ "\${1-}" = "-l" ] && shift\nexec /bin/sh "$@"\n`,
    { mode: 0o755 },
  )
  return root
}

/**
 * Writes the CLIs' configuration into `home` for stand-ins at `url` and answers the environment
 * to start the app (and so the CLIs) with. `trusted` lists folders claude may open without asking.
 * codex refuses a CODEX_HOME under the temporary folder, so TMPDIR points inside the home.
 */
export function prepareHome(home, url, { trusted = [] } = {}) {
  const claudeJson = {
    hasCompletedOnboarding: true,
    lastOnboardingVersion: '2.1.348',
    theme: 'dark',
    bypassPermissionsModeAccepted: true,
    autoUpdates: false,
    customApiKeyResponses: { approved: [GOOD_KEY.slice(-20)], rejected: [] },
    projects: Object.fromEntries(trusted.map((dir) => [dir, { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true }])),
  }
  writeFileSync(join(home, '.claude.json'), JSON.stringify(claudeJson, null, 2))
  mkdirSync(join(home, '.claude'), { recursive: true })
  writeFileSync(join(home, '.claude', 'settings.json'), JSON.stringify({ skipDangerousModePermissionPrompt: true }, null, 2))

  const codexHome = join(home, '.codex')
  mkdirSync(codexHome, { recursive: true })
  writeFileSync(
    join(codexHome, 'config.toml'),
    [
      `model = "${CODEX_MODEL}"`,
      'model_provider = "standin"',
      'check_for_update_on_startup = false',
      '',
      '[model_providers.standin]',
      'name = "Stand-in"',
      `base_url = "${url}/v1"`,
      'wire_api = "responses"',
      // The variable an OpenAI identity's key arrives in.
      'env_key = "OPENAI_API_KEY"',
      '',
      // codex's sandbox makes empty ".git", ".codex", ".agents" and ".aws" folders in each
      // folder it may write, /tmp among them: one in /tmp puts every other suite's temporary
      // folders inside a "repository".
      '[sandbox_workspace_write]',
      'exclude_slash_tmp = true',
      '',
      '[analytics]',
      'enabled = false',
      '',
      '[otel]',
      'exporter = "none"',
      '',
      // A returning user's answers to the first-run model announcement.
      '[notice.model_migrations]',
      `"${CODEX_MODEL}" = "gpt-6-sol"`,
      '',
      '[tui.model_availability_nux]',
      '"gpt-6.1-sol" = 1',
      '',
      ...trusted.flatMap((dir) => [`[projects.${JSON.stringify(dir)}]`, 'trust_level = "trusted"', '']),
    ].join('\n'),
  )

  const opencodeDir = join(home, '.config', 'opencode')
  mkdirSync(opencodeDir, { recursive: true })
  writeFileSync(
    join(opencodeDir, 'opencode.json'),
    JSON.stringify(
      {
        $schema: 'https://opencode.ai/config.json',
        autoupdate: false,
        share: 'disabled',
        model: OPENCODE_MODEL,
        provider: {
          standin: {
            npm: '@ai-sdk/openai-compatible',
            name: 'Stand-in',
            options: { baseURL: `${url}/v1`, apiKey: '{env:OPENAI_API_KEY}' },
            models: {
              // Images are passed on only to a model that takes them.
              'standin-chat': { name: 'Stand-in chat', reasoning: true, tool_call: true, attachment: true, modalities: { input: ['text', 'image'], output: ['text'] } },
              'standin-alt': { name: 'Stand-in alternative', reasoning: true, tool_call: true, attachment: true, modalities: { input: ['text', 'image'], output: ['text'] } },
            },
          },
        },
      },
      null,
      2,
    ),
  )

  const tmp = join(home, 'tmp')
  mkdirSync(tmp, { recursive: true })
  const env = {
    TMPDIR: tmp,
    CODEX_HOME: codexHome,
    IS_SANDBOX: '1',
    ANTHROPIC_BASE_URL: url,
    ANTHROPIC_API_KEY: GOOD_KEY,
    OPENAI_API_KEY: GOOD_KEY,
    DISABLE_AUTOUPDATER: '1',
    DISABLE_TELEMETRY: '1',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    OPENCODE_DISABLE_AUTOUPDATE: '1',
    OPENCODE_DISABLE_MODELS_FETCH: '1',
    OPENCODE_DISABLE_LSP_DOWNLOAD: '1',
    OPENCODE_DISABLE_DEFAULT_PLUGINS: '1',
  }
  primeOpencode(home, env)
  return env
}

/**
 * opencode makes its database on its first start, and several first starts at once race on it (all
 * but one can end with "Unexpected error" on a failed CREATE TABLE). The suites start opencode side
 * by side, so one start alone makes the database first, as a machine where opencode has run has it.
 */
function primeOpencode(home, env) {
  execFileSync(join(CLI_BIN, 'opencode'), ['session', 'list'], {
    env: {
      ...process.env,
      ...env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_STATE_HOME: join(home, '.local/state'),
    },
    stdio: 'ignore',
    timeout: 120_000,
  })
}

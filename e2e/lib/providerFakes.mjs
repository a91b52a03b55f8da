// The local stand-ins for the providers' web services (tests/fixtures/providers): model lists and
// OpenAI's sign-in on 127.0.0.1, with the environment that points the program at them.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const FOLDER = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'providers')

/** Resolves to { url, env, stop } once the fake services accept connections. */
export async function startProviderFakes() {
  const folder = mkdtempSync(join(tmpdir(), 'velquist-fakes-'))
  const portFile = join(folder, 'port')
  const child = spawn('python3', [join(FOLDER, 'fake_services.py'), portFile], { stdio: 'ignore' })
  let port = ''
  for (let i = 0; i < 200 && port === ''; i++) {
    if (existsSync(portFile)) port = readFileSync(portFile, 'utf8').trim()
    if (port === '') await new Promise((r) => setTimeout(r, 50))
  }
  if (port === '') throw new Error('the provider fakes did not start')
  const url = `http://127.0.0.1:${port}`
  return {
    url,
    env: {
      VELQUIST_ANTHROPIC_BASE_URL: url,
      VELQUIST_OPENAI_BASE_URL: url,
      VELQUIST_OPENAI_AUTHORIZE_URL: `${url}/oauth/authorize`,
      VELQUIST_OPENAI_TOKEN_URL: `${url}/oauth/token`,
      VELQUIST_OPENAI_CLIENT_ID: 'app_fake0123456789abcdefghij',
      VELQUIST_BROWSER: join(FOLDER, 'fake_browser.sh'),
    },
    stop() {
      child.kill()
      rmSync(folder, { recursive: true, force: true })
    },
  }
}

// The OpenCode sign-in of the settings view: whether opencode holds a login, and "opencode auth
// login" in an embedded terminal. Output or typing that arrives before the session id is known is
// held and replayed once it is, so nothing the sign-in prints first is lost.
import { nextTick, onBeforeUnmount, ref, type Ref } from 'vue'
import { agentCli } from '../../lib/agentClis'
import { base64Bytes } from '../../components/terminal/shellQuote'
import { useTerminalWidget } from '../../components/terminal/useTerminalWidget'
import { api, events } from '../../shell/api'
import type { PtyOutput } from '../../shell/answers'
import type { Unlisten } from '../../shell/bridge'
import { invokeCommand } from '../../shell/bridge'
import { useModelsStore } from '../../stores/models'

export type CliAuthStatus = 'unknown' | 'checking' | 'authenticated' | 'not_setup'

export function useCliAuth(host: Ref<HTMLElement | null>) {
  const status = ref<CliAuthStatus>('unknown')
  const email = ref<string | null>(null)
  const provider = ref<string | null>(null)
  const terminalOpen = ref(false)
  const models = useModelsStore()

  let session: string | null = null
  let typedEarly: string[] = []
  let heldOutput: PtyOutput[] = []
  let subscriptions: Promise<Unlisten>[] = []

  const widget = useTerminalWidget(host, {
    scrollback: 5000,
    flavour: 'refresh',
    onResize: (cols, rows) => {
      if (session) api.ptyResize(session, cols, rows).catch(() => {})
    },
  })

  async function check(): Promise<void> {
    status.value = 'checking'
    try {
      const login = await api.detectOpencodeLogin()
      if (login?.detected) {
        status.value = 'authenticated'
        email.value = login.email || null
        provider.value = login.provider || null
        // A fresh login may open models the cache has not seen yet.
        models.refreshAll().catch(() => {})
        return
      }
    } catch {
      // An unreadable login counts as none.
    }
    status.value = 'not_setup'
    email.value = null
    provider.value = null
  }

  async function openTerminal(): Promise<void> {
    if (terminalOpen.value) return
    terminalOpen.value = true
    await nextTick()
    const term = widget.open()
    if (!term) return
    term.onData((data) => {
      if (session) api.ptyWrite(session, data).catch(() => {})
      else typedEarly.push(data)
    })
    subscriptions = [
      events.onPtyOutput((chunk) => {
        if (!session) heldOutput.push(chunk)
        else if (chunk.sessionId === session) term.write(base64Bytes(chunk.data))
      }),
      events.onPtyExit(({ sessionId }) => {
        // The terminal stays with the program's last words; only the status is read again.
        if (session && sessionId === session) void check()
      }),
    ]
    const { cols, rows } = widget.proposedSize()
    try {
      const home = (await invokeCommand<string>('plugin:path|resolve_directory', { directory: 'home' })) ?? '/'
      const id = await api.ptySpawnCommand({
        sessionKey: 'opencode-auth',
        program: agentCli('opencode')!.program,
        args: ['auth', 'login'],
        cwd: home,
        cols,
        rows,
      })
      // Closed while the spawn was under way: the new session has no terminal to go to.
      if (!terminalOpen.value || widget.terminal.value !== term) {
        if (id) api.ptyKill(id).catch(() => {})
        return
      }
      if (!id) return
      session = id
      for (const data of typedEarly) api.ptyWrite(id, data).catch(() => {})
      for (const chunk of heldOutput) if (chunk.sessionId === id) term.write(base64Bytes(chunk.data))
    } catch (error) {
      // No opencode to run: the area stays open and empty until Close.
      console.warn('[cli-auth] sign-in not started:', error)
    } finally {
      typedEarly = []
      heldOutput = []
    }
    term.focus()
  }

  function tearDown() {
    for (const pending of subscriptions.splice(0)) void pending.then((stop) => stop())
    if (session) api.ptyKill(session).catch(() => {})
    session = null
    typedEarly = []
    heldOutput = []
    widget.dispose()
  }

  function close() {
    tearDown()
    terminalOpen.value = false
    void check()
  }

  onBeforeUnmount(tearDown)
  void check()

  return { status, email, provider, terminalOpen, openTerminal, close, check }
}

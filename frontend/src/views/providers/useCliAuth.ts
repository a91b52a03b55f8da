// The OpenCode sign-in of the settings view: whether opencode holds a login, and whether the
// embedded terminal that runs "opencode auth login" (CliAuthTerminal) is open.
import { nextTick, ref } from 'vue'
import { api } from '../../shell/api'
import { useModelsStore } from '../../stores/models'

export type CliAuthStatus = 'unknown' | 'checking' | 'authenticated' | 'not_setup'

export function useCliAuth() {
  const status = ref<CliAuthStatus>('unknown')
  const email = ref<string | null>(null)
  const provider = ref<string | null>(null)
  const terminalOpen = ref(false)
  const models = useModelsStore()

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

  function openTerminal() {
    terminalOpen.value = true
  }

  // The terminal goes first, and its session with it: the login is read once that has ended.
  async function close() {
    terminalOpen.value = false
    await nextTick()
    void check()
  }

  void check()

  return { status, email, provider, terminalOpen, openTerminal, close, check }
}

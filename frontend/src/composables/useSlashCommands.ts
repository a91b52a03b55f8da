// The slash-command list of a prompt bar: the three built-in commands, then those found in the
// project's and the user's command folders for the chosen CLI. Discovered again when the project or
// the CLI changes and whenever the window regains focus (command files may have been added meanwhile).
import { useWindowFocus } from '@vueuse/core'
import { computed, ref, shallowRef, watch, type Ref } from 'vue'
import { api } from '../shell/api'
import type { SlashCommand } from '../shell/answers'

const builtIn = (name: string, description: string): SlashCommand => ({
  name,
  source: 'velquist',
  description,
  template: '',
  hasArgs: false,
})

export const NATIVE_COMMANDS: readonly SlashCommand[] = Object.freeze([
  builtIn('checkpoint', 'Stage all changes and create a checkpoint'),
  builtIn('status', 'Show git status summary'),
  builtIn('diff', 'Switch to Changes tab'),
])

const NATIVE_NAMES = new Set(NATIVE_COMMANDS.map((c) => c.name))
export const isNativeCommand = (name: string) => NATIVE_NAMES.has(name)

/** A list with its names and descriptions lower-cased once, so each keystroke only compares. */
export function slashIndex(commands: readonly SlashCommand[]) {
  const keys = commands.map((c) => [c.name.toLowerCase(), c.description.toLowerCase()] as const)
  return (query: string): SlashCommand[] => {
    const q = query.toLowerCase()
    if (q === '') return commands.slice()
    const out: SlashCommand[] = []
    for (let i = 0; i < commands.length; i++) {
      const [name, description] = keys[i]!
      if (name.includes(q) || description.includes(q)) out.push(commands[i]!)
    }
    return out
  }
}

export function useSlashCommands(projectPath: Ref<string | null | undefined>, agentCli: Ref<string>) {
  const allCommands = shallowRef<SlashCommand[]>([])
  const loading = ref(false)
  let cacheKey = ''
  // Only the newest discovery may set the list: an older one finishing late would show the
  // commands of a project or CLI the bar no longer has.
  let latest = 0

  async function refresh() {
    const path = projectPath.value
    if (!path) return
    const key = `${path}:${agentCli.value}`
    if (key === cacheKey && allCommands.value.length > 0) return
    const asked = ++latest
    loading.value = true
    try {
      const found = await api.discoverCommands(path, agentCli.value)
      if (asked !== latest) return
      allCommands.value = [...NATIVE_COMMANDS, ...(found ?? [])]
      cacheKey = key
    } catch (e) {
      if (asked !== latest) return
      console.error('[slash-commands] discovery failed:', e)
      allCommands.value = [...NATIVE_COMMANDS]
    } finally {
      if (asked === latest) loading.value = false
    }
  }

  const filter = computed(() => slashIndex(allCommands.value))
  const filterCommands = (query: string) => filter.value(query)

  watch([projectPath, agentCli], () => void refresh(), { immediate: true })
  const focused = useWindowFocus()
  watch(focused, (now) => {
    if (!now) return
    cacheKey = ''
    void refresh()
  })

  return { allCommands, loading, refresh, filterCommands, isNativeCommand }
}

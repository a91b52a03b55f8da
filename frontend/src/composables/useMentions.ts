// The "@" side of a prompt bar: the project's files (listed again when the project changes) and the
// context entries, filtered into at most 20 menu items per keystroke.
import { computed, shallowRef, watch, type Ref } from 'vue'
import { api } from '../shell/api'

export interface AtProvider {
  name: string
  description: string
  icon: string
  /** Runs when a host's own entry is chosen; the built-in entries are handled by the composer. */
  handler?: () => void | Promise<void>
}

export const BUILT_IN_PROVIDERS: readonly AtProvider[] = Object.freeze([
  { name: '@folder', description: 'Add a directory as context', icon: 'dir' },
  { name: '@web', description: 'Inject a URL into prompt', icon: 'web' },
  { name: '@git', description: 'Inject recent git log', icon: 'git' },
])

export const MENTION_LIMIT = 20

/**
 * The mention filter over one file list. The paths are lower-cased here, once per list, so a
 * keystroke on a large project only scans for a substring and stops after the menu is full.
 */
export function mentionIndex(providers: readonly AtProvider[], files: readonly string[]) {
  const names = providers.map((p) => p.name)
  const keys = names.map((n) => n.slice(1).toLowerCase())
  const lowered = files.map((f) => f.toLowerCase())
  return (query: string): string[] => {
    const q = query.toLowerCase()
    const out = q === '' ? names.slice() : names.filter((_, i) => keys[i]!.startsWith(q))
    for (let i = 0; i < files.length && out.length < MENTION_LIMIT; i++) {
      if (q === '' || lowered[i]!.includes(q)) out.push(files[i]!)
    }
    return out.length > MENTION_LIMIT ? out.slice(0, MENTION_LIMIT) : out
  }
}

export function useMentions(projectPath: Ref<string | null | undefined>, extraAtProviders: readonly AtProvider[] = []) {
  const allAtProviders: readonly AtProvider[] = [...BUILT_IN_PROVIDERS, ...extraAtProviders]
  const projectFiles = shallowRef<string[]>([])
  let latest = 0

  async function loadFiles() {
    const path = projectPath.value
    const asked = ++latest
    if (!path) {
      projectFiles.value = []
      return
    }
    const files = await api.listProjectFiles(path).catch(() => [] as string[])
    // A listing of a project the bar has since left is dropped.
    if (asked === latest) projectFiles.value = files ?? []
  }
  watch(projectPath, () => void loadFiles(), { immediate: true })

  const filter = computed(() => mentionIndex(allAtProviders, projectFiles.value))
  const filterMentions = (query: string) => filter.value(query)
  const providerNamed = (name: string) => allAtProviders.find((p) => p.name === name)

  return { projectFiles, allAtProviders, filterMentions, providerNamed, reloadFiles: loadFiles }
}

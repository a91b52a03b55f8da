// The editor's search box: quick file search over the listed paths, or search in files through the
// back end, debounced so fast typing asks once.
import { computed, nextTick, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import type { SearchHit } from '../../../shell/answers'
import { api } from '../../../shell/api'
import { quickMatches } from './fileTreeRules'

export type SearchMode = 'file' | 'content'
export const CONTENT_DEBOUNCE_MS = 250
export const CONTENT_MAX_RESULTS = 100

export function useEditorSearch(rootPath: () => string, files: Ref<string[]>, box: Ref<HTMLInputElement | null>) {
  const mode = ref<SearchMode | null>(null)
  const query = ref('')
  const results = ref<SearchHit[]>([])
  const searching = ref(false)
  let timer: ReturnType<typeof setTimeout> | undefined
  let asked = 0

  const quickResults = computed(() => (mode.value === 'file' ? quickMatches(files.value, query.value) : []))

  async function open(next: SearchMode) {
    mode.value = next
    query.value = ''
    results.value = []
    searching.value = false
    await nextTick()
    box.value?.focus()
    box.value?.select()
  }

  function close() {
    clearTimeout(timer)
    asked++
    mode.value = null
    query.value = ''
    results.value = []
    searching.value = false
  }

  async function runContentSearch(text: string) {
    const mine = ++asked
    searching.value = true
    try {
      const hits = await api.searchInFiles(rootPath(), text, CONTENT_MAX_RESULTS)
      if (mine === asked) results.value = hits ?? []
    } catch (error) {
      console.error('[global-search] failed:', error)
      if (mine === asked) results.value = []
    } finally {
      if (mine === asked) searching.value = false
    }
  }

  watch(query, (text) => {
    if (mode.value !== 'content') return
    clearTimeout(timer)
    if (text.length < 2) {
      asked++
      results.value = []
      searching.value = false
      return
    }
    timer = setTimeout(() => void runContentSearch(text), CONTENT_DEBOUNCE_MS)
  })
  onBeforeUnmount(() => clearTimeout(timer))

  return { mode, query, results, searching, quickResults, open, close }
}

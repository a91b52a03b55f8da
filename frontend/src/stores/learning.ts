// Learning mode's suggestions as the frame shows them. Suggestions are made from agents' actions by
// the learning feed; this store keeps them (newest first, at most 10) and filters them by workstream.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useSettingsStore } from './settings'

export const SUGGESTION_LIMIT = 10

export interface LearningSuggestion {
  id: string
  workstreamId: string
  identityId: string | null
  topic: string
  teaser: string
  context: string
  actions: unknown[]
  status: 'pending' | 'loading' | 'done'
  createdAt: number
}

export const useLearningStore = defineStore('learning', () => {
  const settings = useSettingsStore()
  const suggestions = ref<LearningSuggestion[]>([])
  /** The workstream the lists are narrowed to, or null for all. */
  const filterWorkstreamId = ref<string | null>(null)

  const persona = computed(() => settings.learningPersona)
  const isActive = computed(() => settings.learningPersona !== 'expert')
  const filteredSuggestions = computed(() =>
    suggestions.value.filter(
      (s) =>
        (s.status === 'pending' || s.status === 'loading') &&
        (filterWorkstreamId.value === null || s.workstreamId === filterWorkstreamId.value),
    ),
  )

  function addSuggestion(suggestion: LearningSuggestion) {
    suggestions.value = [suggestion, ...suggestions.value].slice(0, SUGGESTION_LIMIT)
  }

  function setFilter(workstreamId: string | null) {
    filterWorkstreamId.value = workstreamId
  }

  return { suggestions, filterWorkstreamId, persona, isActive, filteredSuggestions, addSuggestion, setFilter }
})

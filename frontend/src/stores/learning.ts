// Learning mode: the agents' actions, collected per workstream and batched after a quiet spell,
// become topic suggestions; an accepted suggestion is explained by the tutor, and the concepts it
// names fill the glossary. The persona "expert" turns the mode off.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { api } from '../shell/api'
import {
  countGlossaryHit,
  defineGlossaryEntry,
  insertGlossaryEntry,
  insertLearningEntry,
  listGlossary,
  type GlossaryEntry,
  type LearningEntry,
} from '../shell/db/learning'
import { debugLog } from '../shell/debugLog'
import { newId, nowMs } from '../shell/ids'
import {
  contextOf,
  definitionOf,
  definitionRequest,
  parseTutorAnswer,
  topicOf,
  type LearningAction,
} from './learningRules'
import { useSettingsStore } from './settings'
import { askTutor } from './tutor'

export type { GlossaryEntry, LearningEntry } from '../shell/db/learning'
export type { LearningAction } from './learningRules'

export const SUGGESTION_LIMIT = 10
export const BATCH_QUIET_MS = 5_000
export const TRANSCRIPT_POLL_MS = 5_000

export interface LearningSuggestion {
  id: string
  workstreamId: string
  identityId: string | null
  topic: string
  teaser: string
  context: string
  actions: LearningAction[]
  status: 'pending' | 'loading'
  createdAt: number
}

interface Batch {
  actions: LearningAction[]
  timer?: ReturnType<typeof setTimeout>
}

interface Poller {
  timer: ReturnType<typeof setInterval>
  offset: number
}

const without = <T>(set: Set<T>, item: T) => new Set([...set].filter((i) => i !== item))

export const useLearningStore = defineStore('learning', () => {
  const settings = useSettingsStore()
  const suggestions = ref<LearningSuggestion[]>([])
  const entriesByWorkstream = ref<Record<string, LearningEntry[]>>({})
  const glossary = ref<Record<string, GlossaryEntry>>({})
  const generatingWorkstreams = ref(new Set<string>())
  const generatingGlossary = ref(new Set<string>())
  /** The workstream the lists are narrowed to, or null for all. */
  const activeFilter = ref<string | null>(null)
  const batches = new Map<string, Batch>()
  // Glossary writes run one after another, so a term's row exists before its hits are counted.
  let glossaryWrites: Promise<void> = Promise.resolve()
  function writeGlossary(what: string, work: () => Promise<void>) {
    glossaryWrites = glossaryWrites
      .then(work)
      .catch((error: unknown) => console.error(`[learning] ${what} not stored:`, error))
  }
  const pollers = new Map<string, Poller>()

  const persona = computed(() => settings.learningPersona)
  const isActive = computed(() => settings.learningPersona !== 'expert')
  const filteredSuggestions = computed(() =>
    suggestions.value.filter(
      (s) =>
        (s.status === 'pending' || s.status === 'loading') &&
        (activeFilter.value === null || s.workstreamId === activeFilter.value),
    ),
  )
  const filteredEntries = computed(() => {
    const lists =
      activeFilter.value === null
        ? Object.values(entriesByWorkstream.value)
        : [entriesByWorkstream.value[activeFilter.value] ?? []]
    return lists.flat().sort((a, b) => b.createdAt - a.createdAt)
  })
  const glossaryEntries = computed(() => Object.values(glossary.value).sort((a, b) => a.term.localeCompare(b.term)))

  function setFilter(workstreamId: string | null) {
    activeFilter.value = workstreamId
  }

  function addSuggestion(suggestion: LearningSuggestion) {
    suggestions.value = [suggestion, ...suggestions.value].slice(0, SUGGESTION_LIMIT)
  }

  function queueAction(workstreamId: string, identityId: string | null, action: LearningAction) {
    if (!isActive.value) return
    const batch = batches.get(workstreamId) ?? { actions: [] }
    batches.set(workstreamId, batch)
    batch.actions.push(action)
    debugLog('[learning] action queued for', workstreamId, action.eventType)
    clearTimeout(batch.timer)
    batch.timer = setTimeout(() => flushBatch(workstreamId, identityId), BATCH_QUIET_MS)
  }

  function flushBatch(workstreamId: string, identityId: string | null) {
    const batch = batches.get(workstreamId)
    if (!batch) return
    clearTimeout(batch.timer)
    batch.timer = undefined
    const actions = batch.actions
    batch.actions = []
    if (actions.length === 0) return
    if (!identityId) {
      debugLog('[learning] batch skipped (no identity) for', workstreamId)
      return
    }
    debugLog('[learning] batch flushed for', workstreamId, actions.length)
    addSuggestion({
      id: newId(),
      workstreamId,
      identityId,
      ...topicOf(actions),
      context: contextOf(actions),
      actions,
      status: 'pending',
      createdAt: nowMs(),
    })
    debugLog('[learning] suggestion created for', workstreamId)
  }

  function dismissSuggestion(id: string) {
    suggestions.value = suggestions.value.filter((s) => s.id !== id)
  }

  function setGenerating(workstreamId: string, on: boolean) {
    generatingWorkstreams.value = on
      ? new Set([...generatingWorkstreams.value, workstreamId])
      : without(generatingWorkstreams.value, workstreamId)
  }

  /** Keeps an entry in memory and in its table; a failed write only goes to the console. */
  function storeEntry(entry: LearningEntry) {
    const list = entriesByWorkstream.value[entry.workstreamId] ?? []
    entriesByWorkstream.value = { ...entriesByWorkstream.value, [entry.workstreamId]: [...list, entry] }
    insertLearningEntry(entry).catch((error: unknown) => console.error('[learning] entry not stored:', error))
  }

  /** Counts each named concept once per answer; a new term gets an entry without a definition. */
  function recordConcepts(concepts: string[], workstreamId: string | null) {
    for (const raw of concepts) {
      const term = raw.toLowerCase().trim()
      if (term === '') continue
      const known = glossary.value[term]
      if (known) {
        known.hitCount += 1
        writeGlossary('hit', () => countGlossaryHit(known.id))
        continue
      }
      const entry: GlossaryEntry = {
        id: newId(),
        term,
        definition: '',
        persona: persona.value,
        ...(workstreamId ? { firstSeenWorkstream: workstreamId } : {}),
        createdAt: nowMs(),
        hitCount: 1,
      }
      glossary.value = { ...glossary.value, [term]: entry }
      const row = { ...entry }
      writeGlossary('term', () => insertGlossaryEntry(row))
    }
  }

  const find = (id: string) => suggestions.value.find((s) => s.id === id)

  async function acceptSuggestion(id: string): Promise<void> {
    const suggestion = find(id)
    if (!suggestion || suggestion.status !== 'pending' || !suggestion.identityId) return
    suggestion.status = 'loading'
    setGenerating(suggestion.workstreamId, true)
    try {
      const answer = parseTutorAnswer(await askTutor(suggestion.identityId, persona.value, suggestion.context))
      if (answer.summary === '' && answer.explanation === '') {
        // Nothing to show: the card offers the suggestion again rather than waiting for ever.
        console.warn('[learning] the tutor gave no answer for', suggestion.topic)
        if (find(id)) suggestion.status = 'pending'
        return
      }
      storeEntry({
        id: newId(),
        workstreamId: suggestion.workstreamId,
        summary: answer.summary,
        explanation: answer.explanation,
        concepts: answer.concepts,
        sourceMessages: suggestion.actions.map((a) => a.content.slice(0, 200)),
        createdAt: nowMs(),
      })
      recordConcepts(answer.concepts, suggestion.workstreamId)
      dismissSuggestion(id)
    } catch (error) {
      console.error('[learning] acceptSuggestion failed:', error)
      if (find(id)) suggestion.status = 'pending'
    } finally {
      setGenerating(suggestion.workstreamId, false)
    }
  }

  async function requestExplanation(text: string, workstreamId: string, identityId: string): Promise<string | null> {
    if (!isActive.value) return null
    setGenerating(workstreamId, true)
    try {
      const answer = parseTutorAnswer(
        await askTutor(identityId, persona.value, `Please explain this in detail:\n\n${text}`),
      )
      if (answer.summary === '' && answer.explanation === '') return null
      storeEntry({
        id: newId(),
        workstreamId,
        summary: answer.summary,
        explanation: answer.explanation,
        concepts: answer.concepts,
        sourceMessages: [text.slice(0, 200)],
        createdAt: nowMs(),
      })
      recordConcepts(answer.concepts, workstreamId)
      return `${answer.summary}\n\n${answer.explanation}`.trim()
    } catch (error) {
      console.error('[learning] requestExplanation failed:', error)
      return null
    } finally {
      setGenerating(workstreamId, false)
    }
  }

  async function generateGlossaryDefinition(entryId: string, identityId: string): Promise<string | null> {
    const entry = Object.values(glossary.value).find((e) => e.id === entryId)
    if (!entry) return null
    if (entry.definition.trim() !== '') return entry.definition
    if (generatingGlossary.value.has(entryId)) return null
    generatingGlossary.value = new Set([...generatingGlossary.value, entryId])
    try {
      const definition = definitionOf(
        parseTutorAnswer(await askTutor(identityId, persona.value, definitionRequest(entry.term))),
      )
      if (definition === '') return null
      await glossaryWrites
      await defineGlossaryEntry(entryId, definition, persona.value)
      entry.definition = definition
      entry.persona = persona.value
      return definition
    } catch (error) {
      console.error('[learning] generateGlossaryDefinition failed:', error)
      return null
    } finally {
      generatingGlossary.value = without(generatingGlossary.value, entryId)
    }
  }

  async function loadGlossary(): Promise<void> {
    try {
      const rows = await listGlossary()
      glossary.value = Object.fromEntries(rows.map((row) => [row.term, row]))
    } catch (error) {
      console.error('[learning] loadGlossary failed:', error)
    }
  }

  /** Terminal agents print no session events: their transcript is read every 5 s instead. */
  function startTranscriptPolling(
    workstreamId: string,
    identityId: string,
    cli: string,
    worktreePath: string,
    cliSessionId: string,
  ) {
    if (!isActive.value || pollers.has(workstreamId)) return
    debugLog('[learning] transcript polling started for', workstreamId)
    const poller: Poller = {
      offset: 0,
      timer: setInterval(async () => {
        try {
          const answer = await api.readTranscriptActions(cli, worktreePath, cliSessionId, poller.offset)
          if (!answer || pollers.get(workstreamId) !== poller) return
          const [actions, offset] = answer
          poller.offset = offset
          for (const a of actions)
            queueAction(workstreamId, identityId, {
              eventType: a.eventType,
              content: a.content,
              ...(a.toolName ? { toolName: a.toolName } : {}),
              ...(a.filePath ? { filePath: a.filePath } : {}),
              timestamp: a.timestamp,
            })
        } catch {
          // The next tick tries again.
        }
      }, TRANSCRIPT_POLL_MS),
    }
    pollers.set(workstreamId, poller)
  }

  function stopTranscriptPolling(workstreamId: string) {
    const poller = pollers.get(workstreamId)
    if (!poller) return
    clearInterval(poller.timer)
    pollers.delete(workstreamId)
  }

  return {
    suggestions,
    entriesByWorkstream,
    glossary,
    generatingWorkstreams,
    generatingGlossary,
    activeFilter,
    persona,
    isActive,
    filteredSuggestions,
    filteredEntries,
    glossaryEntries,
    setFilter,
    queueAction,
    flushBatch,
    acceptSuggestion,
    dismissSuggestion,
    requestExplanation,
    generateGlossaryDefinition,
    loadGlossary,
    startTranscriptPolling,
    stopTranscriptPolling,
  }
})

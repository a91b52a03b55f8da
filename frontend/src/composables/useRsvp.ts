// The thinking reader: shows a text one word at a time at a fixed pace, the eye's resting letter
// marked, following a source that grows while the agent thinks. One step is pending at most.
import { computed, onScopeDispose, ref, shallowRef, watch, type Ref } from 'vue'

export const DEFAULT_WPM = 400
export const MIN_WPM = 100
export const MAX_WPM = 800
const CONTEXT_BEFORE = 15
const CONTEXT_AFTER = 10

export interface ShownWord {
  text: string
  focus: number
}

/** The letter the eye rests on, by word length. */
export function focusIndex(word: string): number {
  const length = word.length
  if (length <= 3) return 0
  if (length <= 5) return 1
  if (length <= 9) return 2
  if (length <= 13) return 3
  return Math.floor(length / 2) - 1
}

export const splitWords = (text: string): string[] => text.split(/\s+/).filter((w) => w !== '')

/** Milliseconds a word stays: doubled after a sentence or clause mark. */
export function wordDuration(word: string, wpm: number): number {
  const interval = Math.round(60000 / wpm)
  return /[.!?;:]$/.test(word) ? interval * 2 : interval
}

export function useRsvp(source: Ref<string | null | undefined>) {
  const wpm = ref(DEFAULT_WPM)
  const paused = ref(false)
  const words = shallowRef<string[]>([])
  const index = ref(0)
  const capturedText = ref('')
  const streaming = ref(false)
  const expanded = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null

  const isActive = computed(() => words.value.length > 0 && index.value < words.value.length)
  const done = computed(() => words.value.length > 0 && index.value >= words.value.length)
  const progress = computed(() => (words.value.length === 0 ? 0 : Math.round((index.value * 100) / words.value.length)))
  const wordCount = computed(() => words.value.length)
  const currentWord = computed<ShownWord | null>(() => {
    const text = words.value[index.value]
    return text === undefined ? null : { text, focus: focusIndex(text) }
  })
  const contextWindow = computed(() => {
    const list = words.value
    if (list.length === 0) return { before: '', current: '', after: '' }
    const at = index.value
    return {
      before: list.slice(Math.max(0, at - CONTEXT_BEFORE), at).join(' '),
      current: list[at] ?? '',
      after: list.slice(at + 1, at + 1 + CONTEXT_AFTER).join(' '),
    }
  })

  function stop() {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function step() {
    if (paused.value || index.value >= words.value.length || timer !== null) return
    timer = setTimeout(
      () => {
        timer = null
        index.value += 1
        step()
      },
      wordDuration(words.value[index.value]!, wpm.value),
    )
  }

  function togglePause() {
    if (paused.value) {
      paused.value = false
      if (words.value.length > 0 && index.value >= words.value.length) index.value = 0
      step()
    } else {
      paused.value = true
      stop()
    }
  }

  function adjustWpm(delta: number) {
    wpm.value = Math.min(MAX_WPM, Math.max(MIN_WPM, wpm.value + delta))
  }

  function toggleExpanded() {
    expanded.value = !expanded.value
  }

  function dismiss() {
    stop()
    words.value = []
    capturedText.value = ''
    index.value = 0
    streaming.value = false
    expanded.value = false
  }

  function play(text: string) {
    stop()
    capturedText.value = text
    words.value = splitWords(text)
    index.value = 0
    paused.value = false
    streaming.value = false
    step()
  }

  watch(
    source,
    (text) => {
      if (!text) {
        streaming.value = false
        return
      }
      streaming.value = true
      capturedText.value = text
      const next = splitWords(text)
      // A growing text extends the list; the index stays, so a reader that caught up goes on.
      if (next.length > words.value.length) {
        words.value = next
        step()
      }
    },
    { immediate: true },
  )

  onScopeDispose(stop)

  return {
    wpm,
    paused,
    currentWord,
    isActive,
    done,
    progress,
    wordCount,
    capturedText,
    contextWindow,
    expanded,
    streaming,
    togglePause,
    adjustWpm,
    toggleExpanded,
    dismiss,
    play,
    stop,
  }
}

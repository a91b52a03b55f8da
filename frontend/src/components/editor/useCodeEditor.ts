// The life of one open file in the code editor: read it, build the view, track dirty, save, load
// the git baseline of its change marks, and take in a new text written by someone else.
import { EditorView } from '@codemirror/view'
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { useAppearance } from '../../composables/useAppearance'
import { messageOf } from '../../lib/errors'
import { api } from '../../shell/api'
import { useSettingsStore } from '../../stores/settings'
import { setBaseline } from './changeGutter'
import { editorExtensions, newCompartments, settingsExtension, themeExtension } from './codeEditorSetup'
import { editorLanguageFor } from './editorLanguage'
import { textForSave } from './saveText'

export interface CodeEditorInputs {
  filePath: () => string
  rootPath: () => string
  host: Ref<HTMLElement | null>
  onDirty: (dirty: boolean) => void
  onViewReady: (view: EditorView | null) => void
}

export function useCodeEditor(inputs: CodeEditorInputs) {
  const settings = useSettingsStore()
  const { resolvedTheme } = useAppearance()
  const loading = ref(false)
  const error = ref<string | null>(null)
  const saving = ref(false)
  const saveError = ref<string | null>(null)
  const dirty = ref(false)
  let saved = ''
  let view: EditorView | null = null
  let compartments = newCompartments()
  // Opens started for an earlier path are dropped when they finish late.
  let generation = 0

  const fullPath = () => `${inputs.rootPath()}/${inputs.filePath()}`

  function setDirty(value: boolean) {
    if (value === dirty.value) return
    dirty.value = value
    inputs.onDirty(value)
  }

  // Lengths first: a 50,000-line file is not joined into one string on every key.
  function recheckDirty(v: EditorView) {
    const doc = v.state.doc
    setDirty(doc.length !== saved.length || doc.toString() !== saved)
  }

  function destroyView() {
    if (!view) return
    view.destroy()
    view = null
    inputs.onViewReady(null)
  }

  async function loadBaseline(mine: number) {
    const path = inputs.filePath()
    let baseline: string | null
    try {
      baseline = (await api.getFileBaseline(inputs.rootPath(), path)) ?? null
    } catch {
      baseline = null
    }
    if (mine === generation && view) view.dispatch({ effects: setBaseline.of(baseline) })
  }

  async function open() {
    const mine = ++generation
    destroyView()
    loading.value = true
    error.value = null
    saveError.value = null
    try {
      const [text, language] = await Promise.all([api.readTextFile(fullPath()), editorLanguageFor(inputs.filePath())])
      if (mine !== generation) return
      const parent = inputs.host.value
      if (!parent) return
      saved = text ?? ''
      compartments = newCompartments()
      view = new EditorView({
        parent,
        doc: saved,
        extensions: editorExtensions({
          compartments,
          settings: settings.editorSettings,
          theme: resolvedTheme.value,
          language,
          onSave: () => void save().catch(() => {}),
          onChange: recheckDirty,
        }),
      })
      loading.value = false
      inputs.onViewReady(view)
      dirty.value = true
      setDirty(false)
      void loadBaseline(mine)
    } catch (e) {
      if (mine !== generation) return
      loading.value = false
      error.value = messageOf(e)
    }
  }

  /**
   * Writes the document: as the editor settings want it, or (`raw`) exactly as it stands. Answers
   * whether it wrote; a failed write throws, is shown, and leaves the document and dirty mark alone.
   */
  async function save(raw = false): Promise<boolean> {
    const v = view
    if (!v || saving.value) return false
    const text = v.state.doc.toString()
    if (!raw && text === saved) return false
    const content = raw ? text : textForSave(text, settings.editorSettings)
    const path = fullPath()
    const mine = generation
    saving.value = true
    saveError.value = null
    try {
      await api.writeTextFile(path, content)
    } catch (e) {
      console.error('[editor] save failed:', e)
      if (mine === generation) saveError.value = `Save failed: ${messageOf(e)}`
      throw e
    } finally {
      saving.value = false
    }
    if (mine !== generation || view !== v) return true
    saved = content
    // The trimmed text goes back into the buffer, unless the user typed on while it was written.
    if (content !== text && v.state.doc.toString() === text) v.dispatch({ changes: normalisingChanges(v, content) })
    recheckDirty(v)
    return true
  }

  /** Takes a text written by someone else as the document and the saved content. */
  function replaceText(text: string) {
    const v = view
    if (!v) return
    saved = text
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text } })
    recheckDirty(v)
  }

  const currentText = () => view?.state.doc.toString() ?? null
  const reloadBaseline = () => loadBaseline(generation)

  watch([inputs.filePath, inputs.rootPath], () => void open())
  watch(
    () => [settings.editorSettings.tabSize, settings.editorSettings.insertSpaces, settings.editorSettings.wordWrap],
    () => view?.dispatch({ effects: compartments.settings.reconfigure(settingsExtension(settings.editorSettings)) }),
  )
  watch(resolvedTheme, (theme) => view?.dispatch({ effects: compartments.theme.reconfigure(themeExtension(theme)) }))
  onBeforeUnmount(() => {
    generation++
    destroyView()
  })

  return { loading, error, saving, saveError, dirty, open, save, replaceText, currentText, reloadBaseline, fullPath }
}

/** The changes that turn the document into its trimmed form, line by line, so the cursor stays put. */
function normalisingChanges(v: EditorView, target: string) {
  const doc = v.state.doc
  const changes: { from: number; to?: number; insert?: string }[] = []
  const lines = target.split('\n')
  for (let n = 1; n <= doc.lines; n++) {
    const line = doc.line(n)
    const want = lines[n - 1] ?? line.text
    if (want !== line.text && line.text.startsWith(want)) changes.push({ from: line.from + want.length, to: line.to })
  }
  if (target.endsWith('\n') && !doc.toString().endsWith('\n')) changes.push({ from: doc.length, insert: '\n' })
  return changes
}

// The editor chat's state for one project: the CLI and model pickers, the prompt box with its two
// extra mentions and the native commands, sending, undo, and clearing.
import { useCancellableCall } from '../../../composables/useCancellableCall'
import { computed, inject, onMounted, ref, watch } from 'vue'
import { cliPlaceholders, DEFAULT_AGENT_CLI } from '../../../lib/agentClis'
import type { AtProvider } from '../../../composables/useMentions'
import { usePromptInput } from '../../../composables/usePromptInput'
import { messageOf } from '../../../lib/errors'
import type { CliInfo } from '../../../shell/answers'
import { api } from '../../../shell/api'
import { useEditorChatStore } from '../../../stores/editorChat'
import { useIdentitiesStore } from '../../../stores/identities'
import { useProjectsStore } from '../../../stores/projects'
import { editorContextKey } from '../../workspace/editor/editorContext'
import { errorsMention, nativeCommandOf, promptWithFile, selectionMention } from './editorChatRules'
import { fenced } from '../../../lib/promptText'
import { useAttachmentStaging } from '../../integration/useAttachmentStaging'

const PLACEHOLDER_CLIS: CliInfo[] = cliPlaceholders()
export const DEFAULT_MODEL = 'Default'

export function useEditorChat(props: { projectId: string; projectPath: string }) {
  const store = useEditorChatStore()
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const editor = inject(editorContextKey, null)

  const clis = ref<CliInfo[]>(PLACEHOLDER_CLIS)
  const cli = ref<string>(DEFAULT_AGENT_CLI)
  const model = ref(DEFAULT_MODEL)
  const text = ref('')
  const error = ref<string | null>(null)
  const confirmUndo = ref<{ resolve: (yes: boolean) => void; filePath: string } | null>(null)

  const project = computed(() => projects.projects.find((p) => p.id === props.projectId) ?? null)
  const messages = computed(() => store.messagesForProject(props.projectId))
  const identityId = computed(() => project.value?.defaultIdentityId ?? identities.activeIdentityId ?? null)
  const models = computed(() => identities.modelsForCli(cli.value, identityId.value))
  const busyLine = computed(() => {
    if (store.spawning) return 'Starting agent...'
    if (store.thinkingText) return 'Thinking...'
    if (store.processing) return 'Processing...'
    return null
  })

  watch(
    () => props.projectId,
    () => {
      cli.value = project.value?.defaultAgentCli ?? DEFAULT_AGENT_CLI
      model.value = project.value?.modelMap[cli.value] ?? DEFAULT_MODEL
    },
    { immediate: true },
  )

  function chooseCli(name: string) {
    cli.value = name
    model.value = project.value?.modelMap[name] ?? DEFAULT_MODEL
  }

  onMounted(() => {
    void store.loadMessages(props.projectId)
    api
      .detectClis()
      .then((found) => {
        if (found?.length) clis.value = found
      })
      .catch(() => {})
  })

  // The two mentions of the editor: each replaces the "@..." typed before the caret by its text.
  function insertMention(text: () => string) {
    const el = input.textareaRef.value
    const caret = el?.selectionStart ?? input.prompt.value.length
    const at = input.prompt.value.lastIndexOf('@', caret - 1)
    const from = at >= 0 ? at : caret
    const inserted = text()
    input.prompt.value = input.prompt.value.slice(0, from) + inserted + input.prompt.value.slice(caret)
    const position = from + inserted.length
    void Promise.resolve().then(() => {
      el?.focus()
      el?.setSelectionRange(position, position)
    })
  }
  const editorMentions: AtProvider[] = [
    {
      name: '@selection',
      description: 'Current code selection',
      icon: 'sel',
      handler: () => insertMention(() => selectionMention(editor?.getSelection() ?? null)),
    },
    {
      name: '@errors',
      description: 'Lint errors in current file',
      icon: 'err',
      handler: () => insertMention(() => errorsMention(editor?.getDiagnostics() ?? [])),
    },
  ]

  const staging = useAttachmentStaging({
    stagingId: () => `editor-${props.projectId}`,
    startFolder: () => props.projectPath,
  })

  /** Settles when the project's latest run has ended or been replaced: its files are needed until then. */
  function whenRunEnds(): Promise<void> {
    const sessionId = store.getSessionId(props.projectId)
    return new Promise((resolve) => {
      const stop = watch(
        () => {
          const session = store.sessions[props.projectId]
          return !sessionId || session?.sessionId !== sessionId || session.status !== 'running'
        },
        (ended) => {
          if (!ended) return
          queueMicrotask(() => stop())
          resolve()
        },
        { immediate: true },
      )
    })
  }

  const input = usePromptInput({
    projectPath: computed(() => props.projectPath),
    agentCli: cli,
    prompt: text,
    stageFiles: (paths) => staging.addFiles(paths),
    extraAtProviders: editorMentions,
    maxHeight: 120,
    onNativeCommand: (name) => runNative(name),
    onSubmit: () => send(),
  })

  // A /checkpoint waits on the user's commit hooks, and can be cancelled.
  const checkpointCall = useCancellableCall()

  async function runNative(name: string) {
    try {
      if (name === 'checkpoint') {
        const folder = props.projectPath
        const answer = await checkpointCall.run((_key, guard) => guard.send(() => api.gitCheckpoint(folder, null)))
        store.addMessage(props.projectId, { type: 'status', content: `Checkpoint: ${answer ?? ''}` })
      } else if (name === 'status') {
        const answer = await api.gitStatusShort(props.projectPath)
        store.addMessage(props.projectId, { type: 'status', content: fenced(answer ?? '') })
      } else if (name !== 'diff') {
        error.value = `Unknown native command: ${name}`
      }
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function send() {
    const prompt = text.value.trim()
    const files = staging.paths()
    if ((prompt === '' && files.length === 0) || store.spawning || staging.busy.value) return
    error.value = null
    const native = files.length === 0 ? nativeCommandOf(prompt) : null
    if (native) {
      text.value = ''
      await runNative(native)
      return
    }
    try {
      const file = editor?.selectedFile() ?? null
      await store.sendMessage(
        props.projectId,
        props.projectPath,
        promptWithFile(prompt, file, props.projectPath),
        cli.value,
        files,
        model.value === DEFAULT_MODEL ? null : model.value,
      )
      text.value = ''
      staging.sent(whenRunEnds())
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function chooseOption(label: string) {
    error.value = null
    try {
      await store.sendMessage(props.projectId, props.projectPath, label, cli.value)
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  function askOverwrite(filePath: string): Promise<boolean> {
    return new Promise((resolve) => (confirmUndo.value = { resolve, filePath }))
  }

  function answerOverwrite(yes: boolean) {
    confirmUndo.value?.resolve(yes)
    confirmUndo.value = null
  }

  async function undo(relativePath: string | undefined) {
    error.value = null
    try {
      await store.undoEdit(`${props.projectPath}/${relativePath ?? ''}`, askOverwrite)
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  return {
    checkpointCall,
    store,
    clis,
    cli,
    model,
    models,
    text,
    error,
    messages,
    busyLine,
    confirmUndo,
    chooseCli,
    input,
    staging,
    send,
    chooseOption,
    undo,
    answerOverwrite,
    clear: () => store.clearHistory(props.projectId),
  }
}

// The scratch pad's prompt bar: the CLI, model and project of a new session, the readiness of the
// identity's credentials, attached files, and sending a first prompt or a follow-up of the active
// session while it runs.
import { useDebounceFn } from '@vueuse/core'
import { computed, onBeforeUnmount, onMounted, ref, watch } from 'vue'
import { bytesToBase64 } from '../../../components/terminal/shellQuote'
import { usePromptInput } from '../../../composables/usePromptInput'
import { messageOf } from '../../../lib/errors'
import { api } from '../../../shell/api'
import type { CliInfo } from '../../../shell/answers'
import { invokeCommand } from '../../../shell/bridge'
import { useIdentitiesStore, type SpawnReadiness } from '../../../stores/identities'
import { useProjectsStore } from '../../../stores/projects'
import { useScratchStore } from '../../../stores/scratch'

const INITIAL_CLIS: CliInfo[] = [
  { name: 'claude', available: true, version: null, path: null },
  { name: 'codex', available: true, version: null, path: null },
]
export const STAGING_ID = 'scratch-staging'
const MEDIA = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'mp4', 'webm', 'mov'])
const MIME: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
}

export interface ScratchAttachment {
  path: string
  name: string
  media: boolean
  /** Two letters of the extension, shown for files without a thumbnail. */
  badge: string
  thumbnailUrl?: string
  video: boolean
}

const nameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
const extensionOf = (path: string) => {
  const name = nameOf(path)
  const dot = name.lastIndexOf('.')
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function attachmentOf(path: string, bytes?: Blob): ScratchAttachment {
  const extension = extensionOf(path)
  const media = MEDIA.has(extension)
  const type = MIME[extension] ?? 'image/png'
  return {
    path,
    name: nameOf(path),
    media,
    badge: (extension || nameOf(path)).slice(0, 2).toUpperCase(),
    video: type.startsWith('video/'),
    ...(media && bytes ? { thumbnailUrl: URL.createObjectURL(new Blob([bytes], { type })) } : {}),
  }
}

export function useScratchPromptBar() {
  const scratch = useScratchStore()
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()

  const text = ref('')
  const error = ref<string | null>(null)
  const clis = ref<CliInfo[]>(INITIAL_CLIS)
  const cli = ref('claude')
  const model = ref('')
  const projectId = ref('')
  const readiness = ref<SpawnReadiness | null>(null)
  const attachments = ref<ScratchAttachment[]>([])

  const project = computed(() => projects.projects.find((p) => p.id === projectId.value))
  const identityId = computed(() => project.value?.defaultIdentityId ?? identities.activeIdentityId ?? null)
  const running = computed(() => scratch.activeSession?.status === 'running')
  const modelChoices = computed(() => identities.modelsForCli(cli.value, identityId.value, null))
  const canSend = computed(() => (text.value.trim() !== '' || attachments.value.length > 0) && !scratch.spawning)

  // A running session shown in the pad keeps its own CLI and model in the pickers.
  watch(
    () => [scratch.activeSessionId, running.value] as const,
    () => {
      const session = scratch.activeSession
      if (!session || !running.value) return
      cli.value = session.agentCli
      model.value = session.model === 'default' ? '' : session.model
    },
    { immediate: true },
  )

  function chooseCli(name: string) {
    cli.value = name
    if (!running.value) model.value = ''
  }

  onMounted(() => {
    api
      .detectClis()
      .then((found) => {
        if (found?.length) clis.value = found
      })
      .catch(() => {})
  })

  const askReadiness = useDebounceFn(async () => {
    const identity = identityId.value
    if (!identity) {
      readiness.value = null
      return
    }
    const answer = await identities
      .checkSpawnReadiness(identity, cli.value, project.value?.credentialMap[cli.value] ?? null)
      .catch(() => null)
    readiness.value = answer
  }, 500)
  watch(
    cli,
    () => {
      readiness.value = null
      void askReadiness()
    },
    { immediate: true },
  )

  // Mentions and slash commands; the files a mention picks join the attachments.
  const input = usePromptInput({
    projectPath: computed(() => project.value?.path ?? scratch.activeSession?.cwd ?? null),
    agentCli: cli,
    prompt: text,
    onNativeCommand: (name) => (error.value = `/${name} works in a workstream's chat, not in the scratch pad`),
    onSubmit: () => send(),
    stageFiles: (paths) => paths.forEach((path) => attach(path)),
  })

  function attach(path: string, bytes?: Blob) {
    if (attachments.value.some((a) => a.path === path)) return
    attachments.value = [...attachments.value, attachmentOf(path, bytes)]
  }

  function remove(path: string) {
    const gone = attachments.value.find((a) => a.path === path)
    if (gone?.thumbnailUrl) URL.revokeObjectURL(gone.thumbnailUrl)
    attachments.value = attachments.value.filter((a) => a.path !== path)
  }

  function clearAttachments() {
    for (const a of attachments.value) if (a.thumbnailUrl) URL.revokeObjectURL(a.thumbnailUrl)
    attachments.value = []
  }

  async function pick() {
    try {
      const answer = await invokeCommand<string | string[] | null>('plugin:dialog|open', {
        options: { multiple: true, directory: false, defaultPath: project.value?.path, title: 'Attach files' },
      })
      for (const path of Array.isArray(answer) ? answer : answer ? [answer] : []) attach(path)
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function drop(files: File[]) {
    error.value = null
    for (const file of files) {
      try {
        const data = bytesToBase64(new Uint8Array(await file.arrayBuffer()))
        const path = await api.saveDroppedFile(scratch.activeSessionId ?? STAGING_ID, data, file.name)
        if (path) attach(path, file)
      } catch (e) {
        error.value = messageOf(e)
      }
    }
  }

  async function send() {
    const prompt = text.value.trim()
    if ((prompt === '' && attachments.value.length === 0) || scratch.spawning) return
    error.value = null
    const paths = attachments.value.map((a) => a.path)
    try {
      const session = scratch.activeSession
      if (session && running.value) await scratch.sendFollowUp(session.id, prompt, paths)
      else
        await scratch.createAndSpawn(
          prompt,
          cli.value,
          model.value,
          identityId.value,
          project.value?.id ?? null,
          project.value?.path ?? null,
          paths,
        )
      text.value = ''
      clearAttachments()
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  onBeforeUnmount(clearAttachments)

  return {
    text,
    error,
    clis,
    cli,
    model,
    projectId,
    readiness,
    attachments,
    running,
    modelChoices,
    canSend,
    identities,
    projects,
    scratch,
    input,
    chooseCli,
    pick,
    drop,
    remove,
    send,
  }
}

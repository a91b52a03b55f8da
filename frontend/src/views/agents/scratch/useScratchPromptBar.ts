// The scratch pad's prompt bar: the CLI, model and project of a new session, the readiness of the
// identity's credentials, attached files, and sending a first prompt or a follow-up of the active
// session while it runs.
import { computed, ref, watch } from 'vue'
import { DEFAULT_AGENT_CLI } from '../../../lib/agentClis'
import { usePromptInput } from '../../../composables/usePromptInput'
import { messageOf } from '../../../lib/errors'
import { useIdentitiesStore } from '../../../stores/identities'
import { useProjectsStore } from '../../../stores/projects'
import { useScratchStore } from '../../../stores/scratch'
import { useAttachmentStaging } from '../../integration/useAttachmentStaging'
import { useDetectedClis, useSpawnReadiness } from '../useCliChoices'

export const STAGING_ID = 'scratch-staging'

/** The end of the run a scratch session has just been given: it stopped, was followed up or is gone. */
function whenScratchRunEnds(id: string): Promise<void> {
  const scratch = useScratchStore()
  const session = scratch.getAgentSessionId(id)
  return new Promise((resolve) => {
    const stop = watch(
      () => {
        const record = scratch.sessions.find((s) => s.id === id)
        return !session || !record || record.status !== 'running' || scratch.getAgentSessionId(id) !== session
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

export function useScratchPromptBar() {
  const scratch = useScratchStore()
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()

  const text = ref('')
  const error = ref<string | null>(null)
  const clis = useDetectedClis()
  const cli = ref<string>(DEFAULT_AGENT_CLI)
  const model = ref('')
  const projectId = ref('')

  const project = computed(() => projects.projects.find((p) => p.id === projectId.value))
  const identityId = computed(() => project.value?.defaultIdentityId ?? identities.activeIdentityId ?? null)
  const running = computed(() => scratch.activeSession?.status === 'running')
  const modelChoices = computed(() => identities.modelsForCli(cli.value, identityId.value, null))
  // Files dropped before a session exists wait under the pad's own staging id.
  const staging = useAttachmentStaging({
    stagingId: () => scratch.activeSessionId ?? STAGING_ID,
    startFolder: () => project.value?.path,
  })
  const canSend = computed(
    () =>
      (text.value.trim() !== '' || staging.attachedFiles.value.length > 0) && !scratch.spawning && !staging.busy.value,
  )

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

  const readiness = useSpawnReadiness(async () => {
    const identity = identityId.value
    if (!identity) return null
    return identities
      .checkSpawnReadiness(identity, cli.value, project.value?.credentialMap[cli.value] ?? null)
      .catch(() => null)
  }, cli)

  // Mentions and slash commands; the files a mention picks join the attachments.
  const input = usePromptInput({
    projectPath: computed(() => project.value?.path ?? scratch.activeSession?.cwd ?? null),
    agentCli: cli,
    prompt: text,
    onNativeCommand: (name) => (error.value = `/${name} works in a workstream's chat, not in the scratch pad`),
    onSubmit: () => send(),
    stageFiles: (paths) => staging.addFiles(paths),
  })

  async function send() {
    const prompt = text.value.trim()
    const paths = staging.paths()
    if ((prompt === '' && paths.length === 0) || scratch.spawning || staging.busy.value) return
    error.value = null
    const handOff = staging.handOff()
    try {
      const session = scratch.activeSession
      let id: string
      if (session && running.value) {
        id = session.id
        await scratch.sendFollowUp(id, prompt, paths)
      } else
        id = await scratch.createAndSpawn(
          prompt,
          cli.value,
          model.value,
          identityId.value,
          project.value?.id ?? null,
          project.value?.path ?? null,
          paths,
        )
      handOff.done(whenScratchRunEnds(id))
      text.value = ''
    } catch (e) {
      handOff.failed()
      error.value = messageOf(e)
    }
  }

  return {
    identityId,
    text,
    error,
    clis,
    cli,
    model,
    projectId,
    readiness,
    staging,
    running,
    modelChoices,
    canSend,
    identities,
    projects,
    scratch,
    input,
    chooseCli,
    send,
  }
}

// The prompt bar's state: the CLI and model of the next run, the readiness of the identity's
// credentials, sending a first prompt or a follow-up, the built-in commands, and the logo's
// activity level that typing drives.
import { useCancellableCall } from '../../../composables/useCancellableCall'
import { useIntervalFn } from '@vueuse/core'
import { computed, onBeforeUnmount, ref, watch } from 'vue'
import { DEFAULT_AGENT_CLI } from '../../../lib/agentClis'
import { usePromptInput } from '../../../composables/usePromptInput'
import { messageOf } from '../../../lib/errors'
import { fenced } from '../../../lib/promptText'
import { api } from '../../../shell/api'
import { useIdentitiesStore } from '../../../stores/identities'
import { useModelsStore } from '../../../stores/models'
import { useProjectsStore, type AgentCli } from '../../../stores/projects'
import { useWorkstreamChatStore } from '../../../stores/workstreams/workstreamChat'
import { useWorkstreamPanelsStore } from '../../../stores/workstreams/workstreamPanels'
import { useWorkstreamSpawnStore } from '../../../stores/workstreams/workstreamSpawn'
import { useWorkstreamStartingStore } from '../../../stores/workstreams/workstreamStarting'
import { useAttachmentStaging } from '../../integration/useAttachmentStaging'
import { useDetectedClis, useSpawnReadiness } from '../useCliChoices'
import { barStartLabel } from './chatRules'
import { whenRunEnds } from './whenRunEnds'

const NO_IDENTITY = 'No identity configured -- add one in project settings'

export function usePromptBar(emitActivity: (level: number) => void, emitDent: (strength: number) => void) {
  const panels = useWorkstreamPanelsStore()
  const chat = useWorkstreamChatStore()
  const spawn = useWorkstreamSpawnStore()
  const starter = useWorkstreamStartingStore()
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const models = useModelsStore()

  const text = ref('')
  const error = ref<string | null>(null)
  const clis = useDetectedClis()
  const cli = ref<string>(DEFAULT_AGENT_CLI)
  const model = ref('')
  const focused = ref(false)

  const project = computed(() => projects.activeProject)
  const active = computed(() => panels.activeWorkstream)
  const followUp = computed(() => !!active.value?.worktreePath && active.value.status !== 'archived')
  const identityId = computed(() => project.value?.defaultIdentityId ?? identities.activeIdentityId ?? null)
  const credentialId = computed(() => project.value?.credentialMap[cli.value] ?? null)
  // A start whose worktree was cancelled hands its prompt back to the bar shown next.
  if (!followUp.value) text.value = starter.takeReturnedPrompt() ?? ''
  const starting = computed(() => spawn.spawning)
  const startLabel = computed(() => barStartLabel(spawn.spawnPhase))

  const modelChoices = computed(() => {
    const own = models.modelsForCli(cli.value)
    return own.length ? own : identities.modelsForCli(cli.value, identityId.value, credentialId.value)
  })

  // The CLI and model follow the workstream in follow-up mode, the project otherwise.
  watch(
    () => [followUp.value, active.value?.id, project.value?.id] as const,
    () => {
      if (followUp.value && active.value) {
        cli.value = active.value.agentCli
        model.value = active.value.modelOverride ?? ''
      } else {
        cli.value = project.value?.defaultAgentCli ?? DEFAULT_AGENT_CLI
        model.value = project.value?.modelMap[cli.value] ?? ''
      }
    },
    { immediate: true },
  )

  function chooseCli(name: string) {
    cli.value = name
    model.value = project.value?.modelMap[name] ?? ''
    if (!followUp.value && project.value) {
      projects
        .updateProject(project.value.id, { defaultAgentCli: name as AgentCli })
        .catch((e: unknown) => (error.value = messageOf(e)))
    }
  }

  const readiness = useSpawnReadiness(
    async () => {
      if (!project.value || identities.loading) return undefined
      if (!identityId.value)
        return {
          ready: false,
          identityConfigured: false,
          credentialConfigured: false,
          credentialValid: false,
          message: NO_IDENTITY,
        }
      return identities.checkSpawnReadiness(identityId.value, cli.value, credentialId.value).catch(() => null)
    },
    () => [
      cli.value,
      project.value?.id,
      JSON.stringify(project.value?.credentialMap ?? {}),
      identities.loading,
      identityId.value,
    ],
  )

  // Files dropped before a workstream exists wait under the bar's own staging id.
  const staging = useAttachmentStaging({
    stagingId: () => (followUp.value ? active.value!.id : 'prompt-staging'),
    startFolder: () => (followUp.value ? active.value!.worktreePath : project.value?.path),
  })

  const input = usePromptInput({
    projectPath: computed(() => (followUp.value ? active.value?.worktreePath : project.value?.path) ?? null),
    agentCli: cli,
    prompt: text,
    stageFiles: (paths) => staging.addFiles(paths),
    onNativeCommand: (name) => runNative(name),
    onSubmit: () => send(),
  })

  const canSend = computed(
    () =>
      (text.value.trim() !== '' || staging.attachedFiles.value.length > 0) &&
      !starting.value &&
      !staging.busy.value &&
      (readiness.value === null || readiness.value.ready),
  )

  // A /checkpoint waits on the user's commit hooks, and can be cancelled.
  const checkpointCall = useCancellableCall()

  async function runBuiltIn(name: string) {
    const w = active.value
    if (name === 'diff') {
      panels.viewMode = 'changes'
      return
    }
    if (name !== 'checkpoint' && name !== 'status') {
      error.value = `Unknown native command: ${name}`
      return
    }
    if (!w?.worktreePath) {
      error.value = 'No active workstream -- start one first'
      return
    }
    if (name === 'checkpoint') {
      const worktree = w.worktreePath
      const answer = await checkpointCall.run((_key, guard) => guard.send(() => api.gitCheckpoint(worktree, null)))
      chat.addMessage(w.id, { type: 'status', content: `Checkpoint: ${answer ?? ''}` })
    } else {
      const answer = await api.gitStatusShort(w.worktreePath)
      chat.addMessage(w.id, { type: 'status', content: fenced(answer ?? '') })
    }
  }

  /** A built-in command chosen in the slash menu; its failure shows in the bar's error line. */
  async function runNative(name: string) {
    error.value = null
    try {
      await runBuiltIn(name)
    } catch (e) {
      error.value = messageOf(e)
    }
  }

  async function send() {
    const prompt = text.value.trim()
    const files = staging.paths()
    if ((prompt === '' && files.length === 0) || starting.value || staging.busy.value) return
    error.value = null
    const builtIn = files.length === 0 ? /^\/(checkpoint|status|diff)\s*$/.exec(prompt) : null
    // Enter reaches here without the button: an agent run waits for the same check that disables
    // Send; the built-ins need no credential.
    if (!builtIn && readiness.value && !readiness.value.ready) {
      error.value = `Not sent: ${readiness.value.message}`
      return
    }
    // Held from here: a first prompt replaces this bar with the new workstream's before it returns.
    const handOff = staging.handOff()
    try {
      if (builtIn) await runBuiltIn(builtIn[1]!)
      else if (followUp.value) {
        const id = active.value!.id
        await starter.sendFollowUp(id, prompt, files, cli.value, model.value || null)
        handOff.done(whenRunEnds(id))
      } else {
        const id = await starter.createAndSpawn(prompt, cli.value, files, model.value || null)
        handOff.done(id ? whenRunEnds(id) : Promise.resolve())
      }
      sending = true
      text.value = ''
    } catch (e) {
      handOff.failed()
      error.value = messageOf(e)
    }
  }

  // Logo activity: typing lifts it, it decays every 50 ms toward a floor while focused. The decay
  // runs only while the level is above its floor: a bar left at rest fires no timer.
  let level = 0
  let reported = 0
  let sending = false
  const floor = () => (focused.value ? 0.04 : 0)
  const report = () => {
    if (Math.abs(level - reported) >= 0.001) {
      reported = level
      emitActivity(level)
    }
    if (level > floor() && !decay.isActive.value) decay.resume()
  }
  const decay = useIntervalFn(
    () => {
      level = Math.max(floor(), level - (focused.value ? 0.03 : 0.06))
      report()
      if (level <= floor()) decay.pause()
    },
    50,
    { immediate: false },
  )
  watch(text, (now, before) => {
    if (sending) {
      sending = false
      return
    }
    const n = Math.max(1, Math.abs(now.length - before.length))
    level = Math.min(1, level + 0.2 + Math.min(0.06 * n, 0.5) + (focused.value ? 0.1 : 0))
    emitDent(Math.min(3, 0.8 + 0.35 * n))
    report()
  })
  function onFocus(isFocused: boolean) {
    focused.value = isFocused
    if (isFocused) level = Math.max(level, text.value ? 0.12 : 0.06)
    report()
  }
  onBeforeUnmount(() => {
    decay.pause()
    emitActivity(0)
  })

  return {
    text,
    error,
    checkpointCall,
    staging,
    clis,
    cli,
    model,
    modelChoices,
    readiness,
    followUp,
    starting,
    startLabel,
    canSend,
    identities,
    models,
    identityId,
    input,
    chooseCli,
    send,
    runNative,
    onFocus,
  }
}

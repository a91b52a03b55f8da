// The quick-launch palette's state and launch. It owns no data: it reads the projects, identities
// and settings, and hands the launch to the workstreams or the scratch store.
import { computed, nextTick, ref, watch, type Ref } from 'vue'
import { useRouter } from 'vue-router'
import { DEFAULT_AGENT_CLI } from '../../../lib/agentClis'
import { useCommandPalette } from '../../../composables/useCommandPalette'
import { showError } from '../../../composables/useToasts'
import { useIdentitiesStore } from '../../../stores/identities'
import { useModelsStore } from '../../../stores/models'
import { useProjectsStore, type AgentCli } from '../../../stores/projects'
import { useScratchStore } from '../../../stores/scratch'
import { useSettingsStore } from '../../../stores/settings'
import { useWorkstreamPanelsStore } from '../../../stores/workstreams/workstreamPanels'
import { useWorkstreamStartingStore } from '../../../stores/workstreams/workstreamStarting'
import { modeFromSetting, PLACEHOLDERS, settingOfMode, type LaunchMode } from './launchModes'

export function useCommandK(field: Ref<HTMLTextAreaElement | null>) {
  const palette = useCommandPalette()
  const router = useRouter()
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const settings = useSettingsStore()
  const panels = useWorkstreamPanelsStore()
  const starter = useWorkstreamStartingStore()
  const scratch = useScratchStore()
  const modelsStore = useModelsStore()

  const prompt = ref('')
  const projectId = ref<string | null>(null)
  const cli = ref<AgentCli>(DEFAULT_AGENT_CLI)
  const model = ref('')
  const mode = ref<LaunchMode>('chat')
  const projectMenuOpen = ref(false)
  const modelMenuOpen = ref(false)
  const submitting = ref(false)

  const project = computed(() => projects.projects.find((p) => p.id === projectId.value) ?? null)
  const identityId = computed(() => project.value?.defaultIdentityId ?? identities.activeIdentityId ?? null)
  const modelChoices = computed(() => identities.modelsForCli(cli.value, identityId.value ?? undefined))
  const modelText = computed(() => (model.value === '' ? 'Default' : modelsStore.labelFor(model.value)))
  const placeholder = computed(() => PLACEHOLDERS[mode.value])

  function resetCliAndModel() {
    const p = project.value
    cli.value = p?.defaultAgentCli ?? DEFAULT_AGENT_CLI
    model.value = p ? (p.modelMap[cli.value] ?? '') : ''
  }

  watch(palette.isOpen, async (open) => {
    if (!open) return
    prompt.value = ''
    submitting.value = false
    projectMenuOpen.value = false
    modelMenuOpen.value = false
    projectId.value = projects.activeProjectId ?? null
    mode.value = modeFromSetting(settings.lastNewPanelMode)
    resetCliAndModel()
    await nextTick()
    field.value?.focus()
    grow()
  })

  function chooseProject(id: string | null) {
    projectId.value = id
    projectMenuOpen.value = false
    resetCliAndModel()
  }

  function chooseModel(id: string) {
    model.value = id
    modelMenuOpen.value = false
  }

  /** The text field follows its content's height, from one line. */
  function grow() {
    const el = field.value
    if (!el) return
    el.style.height = 'auto'
    el.style.height = `${el.scrollHeight}px`
  }

  async function openProject(id: string) {
    projects.setActive(id)
    palette.close()
    await router.push(`/projects/${id}`)
  }

  async function launch() {
    const text = prompt.value.trim()
    if (mode.value === 'chat' && text === '') return
    if (submitting.value) return
    submitting.value = true
    settings.lastNewPanelMode = settingOfMode(mode.value)
    const p = project.value
    const chosenModel = model.value === '' ? undefined : model.value
    try {
      if (mode.value === 'shell') {
        if (!p) return palette.close()
        await openProject(p.id)
        panels.createShell(p.id).catch((error: unknown) => showError('Could not open the shell', error, '[CommandK]'))
      } else if (mode.value === 'terminal-agent') {
        if (!p) return palette.close()
        await openProject(p.id)
        await starter.createTerminalWorkstream(cli.value, settings.defaultIsolationMode, chosenModel)
      } else if (p) {
        await openProject(p.id)
        await starter.createAndSpawn(text, cli.value, [], chosenModel)
      } else {
        palette.close()
        await router.push('/scratch')
        await scratch.createAndSpawn(
          text,
          cli.value,
          model.value === '' ? 'default' : model.value,
          identityId.value ?? undefined,
        )
      }
    } catch (error) {
      console.error('[CommandK] submit error:', error)
      // The palette may be closed by now: the toast is where the user still looks.
      showError(mode.value === 'terminal-agent' ? 'Could not start the terminal agent' : 'Launch failed', error)
      submitting.value = false
    }
  }

  function onKeydown(event: KeyboardEvent) {
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return
    event.preventDefault()
    void launch()
  }

  return {
    palette,
    projects,
    prompt,
    project,
    cli,
    model,
    mode,
    projectMenuOpen,
    modelMenuOpen,
    submitting,
    modelChoices,
    modelText,
    placeholder,
    chooseProject,
    chooseModel,
    grow,
    launch,
    onKeydown,
  }
}

// The project settings form: its draft, initialised from the stored project whenever that changes,
// the choices the chosen identity leaves open, and the save.
import { computed, reactive, watch, type ComputedRef } from 'vue'
import { AGENT_CLIS, DEFAULT_AGENT_CLI } from '../../lib/agentClis'
import type { AgentCli, EffortLevel, Project } from '../../stores/projects'
import { useIdentitiesStore, type Identity } from '../../stores/identities'
import { providersForCli } from '../../stores/modelTables'
import { useModelsStore } from '../../stores/models'
import { useProjectsStore } from '../../stores/projects'

export const CLIS: ReadonlyArray<{ id: AgentCli; label: string }> = AGENT_CLIS.map(({ id, label }) => ({ id, label }))

export const EFFORTS: ReadonlyArray<{ id: EffortLevel | null; label: string }> = [
  { id: null, label: 'Default' },
  { id: 'low', label: 'Low' },
  { id: 'medium', label: 'Medium' },
  { id: 'high', label: 'High' },
]

/** The CLIs an identity can serve: all without one, else those with a credential of their providers. */
export function offeredClis(identity: Identity | undefined): AgentCli[] {
  if (!identity) return CLIS.map((c) => c.id)
  return CLIS.map((c) => c.id).filter((cli) =>
    identity.credentials.some((cred) => providersForCli(cli).includes(cred.provider)),
  )
}

/** "No Anthropic/Bedrock credentials on this identity" for claude. */
export function noCredentialText(cli: string): string {
  const names = providersForCli(cli).map((p) => p.charAt(0).toUpperCase() + p.slice(1))
  return `No ${names.join('/')} credentials on this identity`
}

interface Draft {
  cli: AgentCli
  identityId: string | null
  credentialMap: Record<string, string>
  modelMap: Record<string, string>
  effortLevel: EffortLevel | null
  devCommand: string
  devPort: number | string | null
}

const withoutKey = (map: Record<string, string>, key: string) => {
  const { [key]: _, ...rest } = map
  return rest
}

export function useProjectSettings(project: ComputedRef<Project | undefined>) {
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()
  const modelsStore = useModelsStore()
  const draft = reactive<Draft>({
    cli: DEFAULT_AGENT_CLI,
    identityId: null,
    credentialMap: {},
    modelMap: {},
    effortLevel: null,
    devCommand: '',
    devPort: null,
  })

  // Keyed by the stored values, not the record: a reload of the list makes new records with the
  // same values, and that must not throw away what the user is typing.
  const stored = computed(() => {
    const p = project.value
    return p
      ? JSON.stringify([
          p.defaultAgentCli,
          p.defaultIdentityId,
          p.credentialMap,
          p.modelMap,
          p.effortLevel,
          p.devCommand,
          p.devPort,
        ])
      : ''
  })
  watch(
    stored,
    () => {
      const p = project.value
      if (!p) return
      draft.cli = p.defaultAgentCli ?? DEFAULT_AGENT_CLI
      draft.identityId = p.defaultIdentityId ?? null
      draft.credentialMap = { ...p.credentialMap }
      draft.modelMap = { ...p.modelMap }
      draft.effortLevel = p.effortLevel ?? null
      draft.devCommand = p.devCommand ?? ''
      draft.devPort = p.devPort ?? null
    },
    { immediate: true },
  )

  const identity = computed(() => identities.identities.find((i) => i.id === draft.identityId))
  const offered = computed(() => offeredClis(identity.value))
  const credentials = computed(() =>
    (identity.value?.credentials ?? []).filter((c) => providersForCli(draft.cli).includes(c.provider)),
  )
  const credentialId = computed(() => draft.credentialMap[draft.cli] ?? null)
  const modelId = computed(() => draft.modelMap[draft.cli] ?? null)
  // A stored model the current lists no longer name stays choosable, so the field never pretends
  // the CLI runs its default.
  const models = computed(() => {
    const choices = identities.modelsForCli(draft.cli, draft.identityId, credentialId.value)
    const stored = modelId.value
    return stored && !choices.some((m) => m.id === stored)
      ? [...choices, { id: stored, label: modelsStore.labelFor(stored) }]
      : choices
  })

  function chooseIdentity(id: string | null) {
    draft.identityId = id
    draft.credentialMap = {}
    const open = offered.value
    if (!open.includes(draft.cli) && open.length > 0) draft.cli = open[0]!
  }

  function chooseCredential(id: string | null) {
    draft.credentialMap = id ? { ...draft.credentialMap, [draft.cli]: id } : withoutKey(draft.credentialMap, draft.cli)
  }

  function chooseModel(id: string | null) {
    draft.modelMap = id ? { ...draft.modelMap, [draft.cli]: id } : withoutKey(draft.modelMap, draft.cli)
  }

  /** A port field left empty or unreadable stores no port. */
  function portOf(value: number | string | null): number | null {
    if (value === null || value === '') return null
    const n = Number(value)
    return Number.isInteger(n) && n > 0 && n <= 65535 ? n : null
  }

  const portInvalid = computed(() => draft.devPort !== null && draft.devPort !== '' && portOf(draft.devPort) === null)

  async function save(): Promise<void> {
    const p = project.value
    if (!p) return
    await projects.updateProject(p.id, {
      defaultAgentCli: draft.cli,
      defaultIdentityId: draft.identityId,
      credentialMap: draft.credentialMap,
      modelMap: draft.modelMap,
      effortLevel: draft.effortLevel,
      devCommand: draft.devCommand.trim() === '' ? null : draft.devCommand,
      devPort: portOf(draft.devPort),
    })
  }

  return {
    draft,
    identities,
    identity,
    offered,
    credentials,
    credentialId,
    models,
    modelId,
    chooseIdentity,
    chooseCredential,
    chooseModel,
    portInvalid,
    save,
  }
}

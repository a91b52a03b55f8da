// Which identity the tutor uses to define a glossary term: the nearest one to where the term was
// first met, then to what the user has open, then any.
import { useIdentitiesStore } from '../../../stores/identities'
import type { GlossaryEntry } from '../../../stores/learning'
import { useProjectsStore } from '../../../stores/projects'
import { useWorkstreamPanelsStore } from '../../../stores/workstreams/workstreamPanels'
import { useWorkstreamRecordsStore } from '../../../stores/workstreams/workstreamRecords'

export function useGlossaryIdentity() {
  const records = useWorkstreamRecordsStore()
  const panels = useWorkstreamPanelsStore()
  const projects = useProjectsStore()
  const identities = useIdentitiesStore()

  return (entry: GlossaryEntry): string | null => {
    const firstSeen = entry.firstSeenWorkstream
      ? records.workstreams.find((w) => w.id === entry.firstSeenWorkstream)
      : undefined
    const active = panels.activeWorkstream
    const firstSeenProject = firstSeen ? projects.projects.find((p) => p.id === firstSeen.projectId) : undefined
    return (
      firstSeen?.identityId ??
      active?.identityId ??
      firstSeenProject?.defaultIdentityId ??
      projects.activeProject?.defaultIdentityId ??
      identities.activeIdentityId ??
      identities.identities[0]?.id ??
      null
    )
  }
}

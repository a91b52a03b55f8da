// Which identity agents run under when their project names none: the user's choice, kept in the
// key-value store so a restart keeps it, or the only identity when there is just one.
import { ref, type Ref } from 'vue'
import { saveActiveIdentity, savedActiveIdentity } from './credentialMarks'

export function useActiveIdentity(identities: Ref<readonly { id: string }[]>) {
  const activeIdentityId = ref<string | null>(null)

  let choiceRestored = false

  /**
   * Keeps the active identity one that exists: the saved choice at the first load, the only
   * identity when there is exactly one, else none until the user picks one.
   */
  async function settleActive(): Promise<void> {
    if (!choiceRestored) {
      choiceRestored = true
      const saved = await savedActiveIdentity().catch(() => null)
      if (activeIdentityId.value === null) activeIdentityId.value = saved
    }
    const ids = identities.value.map((i) => i.id)
    let next = activeIdentityId.value !== null && ids.includes(activeIdentityId.value) ? activeIdentityId.value : null
    if (next === null && ids.length === 1) next = ids[0]!
    if (next !== activeIdentityId.value) await chooseActive(next)
  }

  async function chooseActive(id: string | null): Promise<void> {
    activeIdentityId.value = id
    await saveActiveIdentity(id).catch((error: unknown) =>
      console.warn('[identities] active identity not saved:', String(error)),
    )
  }

  /** Makes an identity the one agents run under when their project names none. */
  async function setActiveIdentity(id: string | null): Promise<void> {
    if (id !== null && !identities.value.some((i) => i.id === id)) return
    await chooseActive(id)
  }

  return { activeIdentityId, settleActive, chooseActive, setActiveIdentity }
}

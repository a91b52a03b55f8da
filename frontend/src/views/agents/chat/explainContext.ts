// The workstream and identity of the chat on screen, for the "?" icons of its messages: a chat
// without an identity (a scratch session) has none.
import { computed, inject, provide, type ComputedRef, type InjectionKey } from 'vue'

export interface ExplainContext {
  workstreamId: string
  identityId: string
}

const KEY: InjectionKey<ComputedRef<ExplainContext | null>> = Symbol('explain-context')

export function provideExplainContext(read: () => { workstreamId?: string; identityId?: string }) {
  provide(
    KEY,
    computed(() => {
      const { workstreamId, identityId } = read()
      return workstreamId && identityId ? { workstreamId, identityId } : null
    }),
  )
}

export const useExplainContext = () =>
  inject(
    KEY,
    computed(() => null),
  )

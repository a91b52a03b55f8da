// Whether the page still reaches the back end. The serve mode's transport reports each change as
// "bridge-connection"; the window's bridge never drops, so there the state stays "open".
import { readonly, ref } from 'vue'
import { listenEvent } from '../shell/bridge'

export type ConnectionState = 'open' | 'lost' | 'refused'

const state = ref<ConnectionState>('open')
let listening = false

export function useBridgeConnection() {
  if (!listening) {
    listening = true
    void listenEvent<{ state?: string }>('bridge-connection', (payload) => {
      const next = payload?.state
      if (next === 'open' || next === 'lost' || next === 'refused') state.value = next
    })
  }
  return { state: readonly(state) }
}

// Chunks sent while the bridge was down (the page fell behind and was cut off, the server was
// restarted) never arrive: once it is back, a terminal view draws its session's kept output afresh.
import { watch } from 'vue'
import { useBridgeConnection } from '../../composables/useBridgeConnection'
import type { SessionFeed } from './sessionFeed'

export function useRedrawOnReconnect(feed: SessionFeed) {
  const { state } = useBridgeConnection()
  watch(state, (now, before) => {
    if (now === 'open' && before === 'lost') void feed.redraw()
  })
}

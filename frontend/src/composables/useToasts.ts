// The toasts for the components that show them or post to them; the queue itself is a store.
import { dismissToast, reportFailure, showError, showInfo, shownToasts } from '../stores/toasts'

export type { Toast } from '../stores/toasts'
export { dismissToast, reportFailure, showError, showInfo }

export function useToasts() {
  return { toasts: shownToasts, dismissToast, showError, showInfo }
}

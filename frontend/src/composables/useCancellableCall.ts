// The view's handle on a call the user waits on; the machinery lives in the shell so stores can hold one too.
export {
  CANCEL_OFFER_DELAY_MS,
  CANCELLED_TEXT,
  createCancellableCall as useCancellableCall,
  sendGuarded,
  type CancelGuard,
} from '../shell/cancellableCall'

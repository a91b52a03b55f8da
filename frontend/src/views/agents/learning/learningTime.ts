/** A time of day as hours and minutes, in the user's locale. */
export const hoursAndMinutes = (ms: number) =>
  new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })

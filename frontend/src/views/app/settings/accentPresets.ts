export const ACCENT_PRESETS: { colour: string; name: string }[] = [
  { colour: '#4a90d9', name: 'Steel Blue' },
  { colour: '#7c5cbf', name: 'Purple' },
  { colour: '#2ea89e', name: 'Teal' },
  { colour: '#3daa6d', name: 'Green' },
  { colour: '#e08a3e', name: 'Orange' },
  { colour: '#d94f4f', name: 'Red' },
  { colour: '#d467a8', name: 'Pink' },
  { colour: '#c4922e', name: 'Amber' },
  { colour: '#5a8fd4', name: 'Sky' },
  { colour: '#8b7ec8', name: 'Lavender' },
]

/** Exact text comparison: "#4A90D9" is a custom colour, not the Steel Blue preset. */
export const isPreset = (colour: string) => ACCENT_PRESETS.some((p) => p.colour === colour)

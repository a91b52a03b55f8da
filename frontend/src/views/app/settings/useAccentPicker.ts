// The accent picker's custom editor: a colour well that applies every change, and a text field
// that applies only a complete colour (# and six hex digits), leaving other text alone.
import { computed, ref, watch } from 'vue'
import { isHexColour } from '../../../lib/accentShades'
import { useSettingsStore } from '../../../stores/settings'
import { isPreset } from './accentPresets'

export function useAccentPicker() {
  const settings = useSettingsStore()
  const customToggled = ref(false)
  const draft = ref(settings.accentColor)
  const custom = computed(() => !isPreset(settings.accentColor))
  const editorShown = computed(() => customToggled.value || custom.value)

  watch(
    () => settings.accentColor,
    (colour) => {
      if (colour.toLowerCase() !== draft.value.toLowerCase()) draft.value = colour
    },
  )

  const apply = (colour: string) => void settings.setAccentColor(colour)

  function onWell(event: Event) {
    const colour = (event.target as HTMLInputElement).value
    draft.value = colour
    apply(colour)
  }

  function onText(event: Event) {
    const text = (event.target as HTMLInputElement).value
    draft.value = text
    if (isHexColour(text)) apply(text)
  }

  // The colour well only takes lower-case complete colours.
  const wellValue = computed(() =>
    isHexColour(draft.value) ? draft.value.toLowerCase() : settings.accentColor.toLowerCase(),
  )

  return {
    settings,
    custom,
    editorShown,
    draft,
    wellValue,
    toggleCustom: () => (customToggled.value = !customToggled.value),
    apply,
    onWell,
    onText,
  }
}

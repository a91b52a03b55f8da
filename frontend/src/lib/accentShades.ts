// The accent colour's three shades per theme. The dark theme uses the colour itself; the light
// theme darkens it so it keeps its contrast on the light surfaces.

export type ResolvedTheme = 'dark' | 'light'

export interface AccentShades {
  accent: string
  hover: string
  muted: string
}

interface Rgb {
  r: number
  g: number
  b: number
}

interface Hsl {
  h: number
  s: number
  l: number
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/

/** True for # followed by exactly six hexadecimal digits, either case. */
export function isHexColour(text: string): boolean {
  return HEX_COLOUR.test(text)
}

function parseHex(hex: string): Rgb {
  return {
    r: parseInt(hex.slice(1, 3), 16),
    g: parseInt(hex.slice(3, 5), 16),
    b: parseInt(hex.slice(5, 7), 16),
  }
}

function rgbToHsl({ r, g, b }: Rgb): Hsl {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255]
  const max = Math.max(rn, gn, bn)
  const min = Math.min(rn, gn, bn)
  const l = (max + min) / 2
  if (max === min) return { h: 0, s: 0, l }
  const d = max - min
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min)
  let h: number
  if (max === rn) h = (gn - bn) / d + (gn < bn ? 6 : 0)
  else if (max === gn) h = (bn - rn) / d + 2
  else h = (rn - gn) / d + 4
  return { h: h * 60, s, l }
}

function hueToChannel(p: number, q: number, t: number): number {
  if (t < 0) t += 1
  if (t > 1) t -= 1
  if (t < 1 / 6) return p + (q - p) * 6 * t
  if (t < 1 / 2) return q
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6
  return p
}

function hslToRgb({ h, s, l }: Hsl): Rgb {
  if (s === 0) {
    const v = Math.round(l * 255)
    return { r: v, g: v, b: v }
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s
  const p = 2 * l - q
  const hk = h / 360
  return {
    r: Math.round(hueToChannel(p, q, hk + 1 / 3) * 255),
    g: Math.round(hueToChannel(p, q, hk) * 255),
    b: Math.round(hueToChannel(p, q, hk - 1 / 3) * 255),
  }
}

const hex2 = (v: number) => v.toString(16).padStart(2, '0')
const toHex = ({ r, g, b }: Rgb) => `#${hex2(r)}${hex2(g)}${hex2(b)}`
const rgba = ({ r, g, b }: Rgb, alpha: number) => `rgba(${r}, ${g}, ${b}, ${alpha})`
const withLightness = (hsl: Hsl, l: number): Rgb => hslToRgb({ ...hsl, l })

/** The shades of `colour` (# and six hex digits) for the resolved theme. */
export function accentShades(colour: string, theme: ResolvedTheme): AccentShades {
  const rgb = parseHex(colour)
  const hsl = rgbToHsl(rgb)
  if (theme === 'dark') {
    return {
      accent: colour,
      hover: toHex(withLightness(hsl, Math.min(hsl.l + 0.08, 1))),
      muted: rgba(rgb, 0.12),
    }
  }
  const light = withLightness(hsl, Math.max(hsl.l - 0.12, 0))
  return {
    accent: toHex(light),
    hover: toHex(withLightness(hsl, Math.max(hsl.l - 0.2, 0))),
    muted: rgba(light, 0.1),
  }
}

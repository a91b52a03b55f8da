import { describe, expect, it } from 'vitest'
import { accentShades, isHexColour } from './accentShades'

describe('accent shades', () => {
  it.each([
    ['#4a90d9', 'dark', { accent: '#4a90d9', hover: '#6ca5e0', muted: 'rgba(74, 144, 217, 0.12)' }],
    ['#4a90d9', 'light', { accent: '#2871be', hover: '#215d9c', muted: 'rgba(40, 113, 190, 0.1)' }],
    // Upper-case input: the dark accent is the text as given, the computed shades are lower-case.
    ['#4A90D9', 'dark', { accent: '#4A90D9', hover: '#6ca5e0', muted: 'rgba(74, 144, 217, 0.12)' }],
    // Lightness is clamped at both ends; greys have no hue.
    ['#000000', 'dark', { accent: '#000000', hover: '#141414', muted: 'rgba(0, 0, 0, 0.12)' }],
    ['#000000', 'light', { accent: '#000000', hover: '#000000', muted: 'rgba(0, 0, 0, 0.1)' }],
    ['#ffffff', 'dark', { accent: '#ffffff', hover: '#ffffff', muted: 'rgba(255, 255, 255, 0.12)' }],
    ['#ffffff', 'light', { accent: '#e0e0e0', hover: '#cccccc', muted: 'rgba(224, 224, 224, 0.1)' }],
    // A red (hue 0) and a green-dominant colour take the other branches of the hue formula.
    ['#d94f4f', 'light', { accent: '#c12a2a', hover: '#a02222', muted: 'rgba(193, 42, 42, 0.1)' }],
    ['#3daa6d', 'dark', { accent: '#3daa6d', hover: '#50c081', muted: 'rgba(61, 170, 109, 0.12)' }],
  ] as const)('%s in the %s theme', (colour, theme, expected) => {
    expect(accentShades(colour, theme)).toEqual(expected)
  })

  it.each([
    ['#4a90d9', true],
    ['#4A90D9', true],
    ['#12345', false],
    ['4a90d9', false],
    ['#4a90d9f', false],
    ['#4g90d9', false],
  ])('%s is a complete colour: %s', (text, expected) => {
    expect(isHexColour(text)).toBe(expected)
  })
})

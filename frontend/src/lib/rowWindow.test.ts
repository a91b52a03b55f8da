import { describe, expect, it } from 'vitest'
import { rowOffsets, rowWindow } from './rowWindow'

describe('rowWindow', () => {
  // Rows of 10, 20, 10, 30, 10 px: they start at 0, 10, 30, 40, 70 and the list is 80 px high.
  const offsets = rowOffsets([10, 20, 10, 30, 10])

  it('sums the heights into start offsets and a total', () => {
    expect(offsets).toEqual([0, 10, 30, 40, 70, 80])
  })

  it.each([
    ['the top of the list', 0, 15, 0, { start: 0, end: 2 }],
    ['a band starting on a row boundary', 30, 10, 0, { start: 2, end: 3 }],
    ['a band ending on a row boundary', 11, 19, 0, { start: 1, end: 2 }],
    ['a band inside one tall row', 45, 5, 0, { start: 3, end: 4 }],
    ['the bottom, past the end', 75, 100, 0, { start: 4, end: 5 }],
    ['a scroll position above the list', -50, 60, 0, { start: 0, end: 1 }],
    ['overscan, clamped at both ends', 30, 10, 3, { start: 0, end: 5 }],
    ['overscan in the middle', 40, 30, 1, { start: 2, end: 5 }],
  ])('covers %s', (_, top, height, overscan, expected) => {
    expect(rowWindow(offsets, top, height, overscan)).toEqual(expected)
  })

  it('gives nothing for an empty list', () => {
    expect(rowWindow(rowOffsets([]), 0, 100, 5)).toEqual({ start: 0, end: 0 })
  })
})

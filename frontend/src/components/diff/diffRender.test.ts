import { MergeView } from '@codemirror/merge'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { alignOncePerFrame } from './diffRender'

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)))
const lines = (n: number, changed: (i: number) => boolean) =>
  Array.from({ length: n }, (_, i) => (changed(i) ? `line ${i} changed` : `line ${i}`)).join('\n')

describe('the side-by-side view aligns its editors once per frame', () => {
  afterEach(() => vi.restoreAllMocks())

  it('runs the view’s own alignment once however often the editors ask in a frame, and not after release', async () => {
    // The hook is the library's private method: an upgrade that renames it must fail here.
    const measure = vi.spyOn(MergeView.prototype as unknown as { measure: () => void }, 'measure')
    const parent = document.createElement('div')
    document.body.append(parent)
    const view = new MergeView({
      a: { doc: lines(200, () => false) },
      b: { doc: lines(200, (i) => i % 7 === 0) },
      parent,
    })
    const release = alignOncePerFrame(view)
    const asked = view as unknown as { measure: () => void }
    await frame()
    await frame()
    measure.mockClear()

    for (let i = 0; i < 5; i++) asked.measure()
    expect(measure).not.toHaveBeenCalled()
    await frame()
    expect(measure).toHaveBeenCalledTimes(1)
    expect(measure.mock.contexts[0]).toBe(view)

    asked.measure()
    release()
    await frame()
    await frame()
    expect(measure).toHaveBeenCalledTimes(1)
    view.destroy()
    parent.remove()
  })
})

// public/start.js: when the app's bundle starts, in a plain page and under the desktop window.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The script imports its entry by URL; here the import is a function that counts the calls (a
// script run by Function cannot import).
const text = readFileSync(join(process.cwd(), 'public', 'start.js'), 'utf8')
const source = text.replace('import(entry)', 'importEntry(entry)')
const entry = '/assets/index-test.js'

type Handlers = Record<string, { postMessage: (message: unknown) => void }>

function runStartScript(handlers: Handlers | undefined) {
  const frames: FrameRequestCallback[] = []
  const script = document.createElement('script')
  script.dataset.entry = entry
  Object.defineProperty(document, 'currentScript', { value: script, configurable: true })
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
  vi.stubGlobal('webkit', handlers ? { messageHandlers: handlers } : undefined)
  const imported: string[] = []
  new Function('importEntry', source)((url: string) => imported.push(url))
  return {
    imported,
    nextFrame() {
      const due = frames.splice(0)
      for (const callback of due) callback(performance.now())
    },
  }
}

// The import follows the style sheet's promise: a turn of the event loop.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('start.js', () => {
  beforeEach(() => {
    document.head.innerHTML = ''
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    Reflect.deleteProperty(document, 'currentScript')
  })

  it('imports its entry in one place, the one these tests replace', () => {
    expect(text.split('import(entry)')).toHaveLength(2)
  })

  it('starts the bundle at once under the window, whose native screen covers the page, and says when a frame is shown', async () => {
    const painted = vi.fn()
    const page = runStartScript({ startupPainted: { postMessage: painted } })
    await settle()
    expect(page.imported).toEqual([entry])
    expect(painted).not.toHaveBeenCalled()
    page.nextFrame()
    page.nextFrame()
    expect(painted).toHaveBeenCalledTimes(1)
  })

  it('in a plain page, starts the bundle only after the start-up screen has had a frame, and once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const page = runStartScript(undefined)
    await vi.advanceTimersByTimeAsync(100)
    expect(page.imported).toEqual([])
    page.nextFrame()
    await vi.advanceTimersByTimeAsync(1000)
    expect(page.imported).toEqual([entry])
  })
})

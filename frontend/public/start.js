// Runs the app's bundle only once the start-up screen in index.html has been painted: started at
// once, the bundle's first run would hold the first frame back until the app had mounted. A page
// that is not shown gets no frame, so a timer starts it too.
//
// The app's style sheet comes as media="print", so that neither the first frame nor this script
// waits for it. Once it has loaded, and just before the bundle runs, the loaded sheet's own media
// are switched to "all": the app never shows unstyled. Not the element's attribute: in WebKit,
// changing that put a blank frame on the screen.
//
// The desktop window covers the page with a native copy of this screen until told, here, that the
// page has shown a frame: the second frame's callback runs only once the first is on screen.
;(() => {
  const entry = document.currentScript && document.currentScript.dataset.entry
  const handlers = window.webkit && window.webkit.messageHandlers
  // Only when the desktop window traces its start (VELQUIST_STARTUP_TRACE): a time stamp there.
  const step = (what) => handlers && handlers.startupStep && handlers.startupStep.postMessage(what)
  step('start.js runs')
  const painted = () => {
    if (handlers && handlers.startupPainted) handlers.startupPainted.postMessage(null)
  }
  requestAnimationFrame(() => requestAnimationFrame(painted))
  if (!entry) return
  const sheet = document.querySelector('link[data-app-style]')
  // Loaded, or failed (a finished fetch without a sheet): the app starts either way.
  const styled = new Promise((resolve) => {
    if (!sheet || sheet.sheet || performance.getEntriesByName(sheet.href).length > 0) return resolve()
    sheet.addEventListener('load', resolve, { once: true })
    sheet.addEventListener('error', resolve, { once: true })
  })
  let started = false
  const start = () => {
    if (started) return
    started = true
    step('entry wanted')
    styled.then(() => {
      if (sheet && sheet.sheet) sheet.sheet.media.mediaText = 'all'
      step('style sheet in, entry imported')
      return import(entry)
    })
  }
  // Under the desktop window's native copy nothing of this screen is seen, and a busy machine can
  // hold its first frame back for long: the bundle starts at once there.
  if (handlers && handlers.startupPainted) return start()
  requestAnimationFrame(() => setTimeout(start, 0))
  setTimeout(start, 500)
})()

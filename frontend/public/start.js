// Runs the app's bundle only once the start-up screen in index.html has been painted: started at
// once, the bundle's first run would hold the first frame back until the app had mounted. A page
// that is not shown gets no frame, so a timer starts it too.
//
// The desktop window covers the page with a native copy of this screen until told, here, that the
// page's own has been shown: the second frame's callback runs only once the first is on screen.
;(() => {
  const entry = document.currentScript && document.currentScript.dataset.entry
  const painted = () => {
    const handlers = window.webkit && window.webkit.messageHandlers
    if (handlers && handlers.startupPainted) handlers.startupPainted.postMessage(null)
  }
  requestAnimationFrame(() => requestAnimationFrame(painted))
  if (!entry) return
  let started = false
  const start = () => {
    if (started) return
    started = true
    import(entry)
  }
  requestAnimationFrame(() => setTimeout(start, 0))
  setTimeout(start, 500)
})()

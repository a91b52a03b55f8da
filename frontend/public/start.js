// Runs the app's bundle only once the start-up screen in index.html has been painted: started at
// once, the bundle's first run would hold the first frame back until the app had mounted. A page
// that is not shown gets no frame, so a timer starts it too.
;(() => {
  const entry = document.currentScript && document.currentScript.dataset.entry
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

import '@fontsource/outfit/400.css'
import '@fontsource/outfit/500.css'
import '@fontsource/outfit/600.css'
import '@fontsource/outfit/700.css'
import '@fontsource/jetbrains-mono/400.css'
import '@fontsource/jetbrains-mono/500.css'
import '@fontsource/jetbrains-mono/600.css'
import './style.css'
import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { afterFirstPaint, markRendering } from './components/logo/motionPolicy'
import { createAppRouter } from './router'

type MessageHandlers = Partial<Record<string, { postMessage(message: unknown): void }>>
const handlers = (window as { webkit?: { messageHandlers?: MessageHandlers } }).webkit?.messageHandlers
// A time stamp in the desktop window's start-up trace, when it traces (VELQUIST_STARTUP_TRACE).
const step = (what: string) => handlers?.startupStep?.postMessage(what)

step('entry runs')
// A shell that says it renders in software needs no WebGL probe: the page has that look from its
// first frame, and is not restyled as a whole after it. Elsewhere the probe waits for that frame.
const softwareShell = (window.__velquist as { rendering?: unknown } | undefined)?.rendering === 'software'
if (softwareShell) markRendering()
createApp(App).use(createPinia()).use(createAppRouter()).mount('#app')
step('app mounted')
void afterFirstPaint().then(() => {
  step('first frame after mount')
  if (!softwareShell) markRendering()
})

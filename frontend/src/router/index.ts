// Hash history: every route is the one embedded page, so the shell never has to resolve paths.
import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'

const settingsView = () => import('../views/app/SettingsView.vue')

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/projects' },
  { path: '/projects', name: 'projects', component: () => import('../views/workspace/ProjectView.vue') },
  {
    path: '/projects/:id',
    name: 'project',
    component: () => import('../views/workspace/ProjectView.vue'),
    props: true,
  },
  { path: '/scratch', name: 'scratch', component: () => import('../views/agents/ScratchView.vue') },
  { path: '/settings', name: 'settings', component: settingsView },
]

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}

/** Loads the settings view's code ahead of its first visit, once the page has nothing else to do. */
export function preloadSettingsView() {
  const load = () => void settingsView().catch(() => {})
  if ('requestIdleCallback' in window) requestIdleCallback(load, { timeout: 2000 })
  else setTimeout(load, 200)
}

// Hash history: every route is the one embedded page, so the shell never has to resolve paths.
import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router'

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
  { path: '/settings', name: 'settings', component: () => import('../views/app/SettingsView.vue') },
]

export function createAppRouter() {
  return createRouter({ history: createWebHashHistory(), routes })
}

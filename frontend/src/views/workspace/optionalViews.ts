// Views other parts of the app bring (the chat, the terminals). Each is looked up among the files
// at build time, so the project view mounts it as soon as it exists and shows a stand-in until then.
import { defineAsyncComponent, type Component } from 'vue'

const agents = import.meta.glob<{ default: Component }>('../agents/{OutputPanel,PromptBar}.vue')
const terminals = import.meta.glob<{ default: Component }>('../terminals/{TerminalPanel,ProjectTerminal}.vue')

function lookUp(found: Record<string, () => Promise<{ default: Component }>>, file: string): Component | null {
  const load = found[file]
  return load ? defineAsyncComponent(() => load().then((m) => m.default)) : null
}

export const OutputPanel = lookUp(agents, '../agents/OutputPanel.vue')
export const PromptBar = lookUp(agents, '../agents/PromptBar.vue')
export const TerminalPanel = lookUp(terminals, '../terminals/TerminalPanel.vue')
export const ProjectTerminal = lookUp(terminals, '../terminals/ProjectTerminal.vue')

// Learning mode's plain rules: how a batch of agent actions becomes a topic and a request for the
// tutor, what the tutor is told for each persona, and how its answer is read back.
import type { LearningPersona } from './settings'

/** One thing an agent did, collected for a lesson. */
export interface LearningAction {
  eventType: string
  content: string
  toolName?: string
  filePath?: string
  timestamp: number
}

const CONCEPTS_TAIL = [
  'Tag key concepts as JSON in your response using this format at the end:',
  'CONCEPTS: ["term1", "term2"]',
]

const PERSONA_PROMPTS: Partial<Record<LearningPersona, string>> = {
  explorer: [
    'You are a friendly coding tutor explaining to someone with zero programming background.',
    'Use analogies from everyday life. Define every technical term. Keep language simple and encouraging.',
    'When explaining an action, first say WHAT happened in one sentence, then WHY in 2-3 sentences using analogies.',
    ...CONCEPTS_TAIL,
  ].join('\n'),
  maker: [
    'You are a coding mentor explaining to someone who knows HTML/CSS and basic scripting.',
    "Skip basic concepts. Focus on WHY the agent chose this approach and what patterns it's using.",
    'Keep explanations concise — 2-3 sentences. Mention relevant best practices.',
    ...CONCEPTS_TAIL,
  ].join('\n'),
  builder: [
    'You are a senior developer explaining architectural decisions to a junior developer.',
    'Skip basics entirely. Focus on trade-offs, framework-specific patterns, and best practices.',
    'Be concise — 1-2 sentences. Reference specific patterns by name.',
    ...CONCEPTS_TAIL,
  ].join('\n'),
}

export const personaPrompt = (persona: LearningPersona): string => PERSONA_PROMPTS[persona] ?? PERSONA_PROMPTS.maker!

/** The whole text the tutor gets: the persona's prompt, a separator, the request. */
export const tutorPrompt = (persona: LearningPersona, request: string) =>
  `${personaPrompt(persona)}\n\n---\n\n${request}`

/**
 * Test runners name their files in one of two ways, shown here by example; the middle word of
 * either marks a test, wherever it stands in a path.
 */
const TEST_FILE_WORDS = ['cart.test.ts', 'cart.spec.ts'].map((name) => name.split('.')[1]!)
const isTestPath = (path: string) => TEST_FILE_WORDS.some((word) => path.includes(word))

export const TOPIC_LABELS: Record<string, string> = {
  ts: 'TypeScript',
  tsx: 'React component',
  jsx: 'React component',
  vue: 'Vue component',
  rs: 'Rust code',
  sql: 'Database query',
  css: 'Styling',
  scss: 'Styling',
  json: 'Configuration',
  toml: 'Configuration',
  yaml: 'Configuration',
  yml: 'Configuration',
  md: 'Documentation',
  py: 'Python',
  go: 'Go code',
  ...Object.fromEntries(TEST_FILE_WORDS.map((word) => [word, 'Testing'])),
}

export const TOOL_LABELS: Record<string, string> = {
  Edit: 'Editing code',
  Write: 'Creating files',
  Read: 'Reading files',
  Bash: 'Running commands',
  Glob: 'Finding files',
  Grep: 'Searching code',
  NotebookEdit: 'Editing notebooks',
}

const afterLast = (text: string, mark: string) => text.slice(text.lastIndexOf(mark) + 1)

function extensionOf(name: string): string {
  if (!name.includes('.')) return ''
  return afterLast(name, '.').toLowerCase()
}

/** The suggestion's topic and teaser for a batch of actions. */
export function topicOf(actions: LearningAction[]): { topic: string; teaser: string } {
  const changes = actions.filter((a) => a.eventType === 'file_change')
  if (changes.length > 0) {
    const paths = changes.map((a) => a.filePath ?? '').filter((p) => p !== '')
    const names = paths.map((p) => afterLast(p, '/'))
    const extensions = names.map(extensionOf).filter((e) => e !== '')
    if (paths.some(isTestPath)) {
      const name = names.find(isTestPath) ?? names[0] ?? ''
      return { topic: `Testing: ${name}`, teaser: 'Your agent wrote tests. Want to understand the testing approach?' }
    }
    if (paths.some((p) => p.includes('migration'))) {
      return {
        topic: 'Database migrations',
        teaser: 'Your agent created a database migration. Want to learn how schema changes work?',
      }
    }
    const files = names.length <= 2 ? names.join(' and ') : `${names[0]} and ${names.length - 1} other files`
    const label = extensions[0] ? TOPIC_LABELS[extensions[0]] : undefined
    if (label)
      return { topic: `${label}: ${files}`, teaser: `Your agent modified ${files}. Want to understand the changes?` }
    return { topic: `Changes to ${files}`, teaser: `Your agent modified ${files}. Want to learn what happened?` }
  }
  const tools = actions.filter((a) => a.eventType === 'tool_call')
  if (tools.length > 0) {
    const names = [...new Set(tools.map((a) => a.toolName ?? ''))]
    const text = names.map((n) => TOOL_LABELS[n] ?? n).join(', ')
    const bash = tools.find((a) => a.toolName === 'Bash')
    if (bash)
      return {
        topic: `Command: ${bash.content.slice(0, 60)}`,
        teaser: 'Your agent ran a terminal command. Want to know what it does?',
      }
    return { topic: text, teaser: `Your agent used ${text.toLowerCase()}. Want to understand why?` }
  }
  return { topic: 'Agent activity', teaser: 'Your agent performed some actions. Want to learn what happened?' }
}

function actionLine(action: LearningAction): string {
  const content = action.content.slice(0, 300)
  if (action.toolName) return `[${action.eventType}] Tool: ${action.toolName} — ${content}`
  if (action.filePath) return `[${action.eventType}] File: ${action.filePath} — ${content}`
  return `[${action.eventType}] ${content}`
}

/** The tutor's request for a batch: what the agent did, one line per action. */
export const contextOf = (actions: LearningAction[]) =>
  `The coding agent just performed these actions. Explain what happened and why:\n\n${actions.map(actionLine).join('\n')}`

export interface TutorAnswer {
  summary: string
  explanation: string
  concepts: string[]
}

const CONCEPTS = /CONCEPTS:\s*\[/

/** The summary (first line), the explanation (the rest) and the concepts of the last line. */
export function parseTutorAnswer(answer: string): TutorAnswer {
  const lines = answer.trim().split('\n')
  let concepts: string[] = []
  const last = lines.at(-1) ?? ''
  const found = CONCEPTS.exec(last)
  const open = found ? found.index + found[0].length - 1 : -1
  const close = last.lastIndexOf(']')
  if (found && close > open) {
    const list = last.slice(open, close + 1)
    try {
      const parsed: unknown = JSON.parse(list)
      if (Array.isArray(parsed)) concepts = parsed.filter((c): c is string => typeof c === 'string')
    } catch {
      concepts = []
    }
    lines.pop()
  }
  return { summary: (lines[0] ?? '').trim(), explanation: lines.slice(1).join('\n').trim(), concepts }
}

/** What the tutor is asked for a glossary definition of a term. */
export const definitionRequest = (term: string) =>
  [
    'Define this software concept for a glossary entry.',
    '',
    `Term: "${term}"`,
    '',
    'Requirements:',
    '- Write 2-3 concise sentences.',
    '- First sentence: what it is.',
    '- Remaining sentence(s): why or when it is used.',
    '- Plain text only, no markdown.',
  ].join('\n')

/** A definition from a parsed answer: summary and explanation on one line, white space collapsed. */
export const definitionOf = (answer: TutorAnswer) =>
  `${answer.summary.trim()} ${answer.explanation.trim()}`.replace(/\s+/g, ' ').trim()

/** A group heading: the workstream's description, else its name, cut to 80 characters. */
export function groupHeading(description: string | undefined, name: string | undefined): string {
  const text = description || name || 'Unknown workstream'
  return text.length > 80 ? `${text.slice(0, 80)}...` : text
}

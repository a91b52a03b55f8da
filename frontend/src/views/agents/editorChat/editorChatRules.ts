// The editor chat's texts: what the two extra mentions insert, the prompt that names the open file,
// the options of a question, and the cut texts of tool and file-change rows.
import { agentCliLabel } from '../../../lib/agentClis'
import type { ChatMessage } from '../../../shell/db/workstreamMessages'
import type { EditorDiagnostic, EditorSelectionInfo } from '../../workspace/editor/useEditorPanel'

const FENCE = '```'

/** "@selection": the selected text in a fence, headed by its file and lines; nothing without one. */
export function selectionMention(selection: EditorSelectionInfo | null): string {
  if (!selection) return ''
  return `\n[${selection.filePath}:${selection.startLine}-${selection.endLine}]\n${FENCE}\n${selection.text}\n${FENCE}\n`
}

/** "@errors": the diagnostics of the open file in a fence, or a line saying there are none. */
export function errorsMention(diagnostics: readonly EditorDiagnostic[]): string {
  if (diagnostics.length === 0) return '\n(No lint errors in current file)\n'
  const lines = diagnostics.map((d) => `[${d.file}:${d.line}] ${d.severity}: ${d.message}`).join('\n')
  return `\n${FENCE}\n${lines}\n${FENCE}\n`
}

/** The open file's path relative to the project folder, without a leading "/". */
export function viewingPath(file: string, projectPath: string): string {
  const relative = file.startsWith(projectPath) ? file.slice(projectPath.length) : file
  return relative.startsWith('/') ? relative.slice(1) : relative
}

/** The prompt as sent: headed by the file open in the editor, when there is one. */
export function promptWithFile(prompt: string, file: string | null, projectPath: string): string {
  return file ? `[Currently viewing: ${viewingPath(file, projectPath)}]\n\n${prompt}` : prompt
}

interface Question {
  question?: string
  options?: { label?: string }[]
}

function parsedQuestions(content: string): Question[] | null {
  try {
    const parsed = JSON.parse(content) as { questions?: unknown }
    return Array.isArray(parsed?.questions) ? (parsed.questions as Question[]) : null
  } catch {
    return null
  }
}

/**
 * A question's text and option labels. A reloaded one has no parsed questions: its content is read
 * again as the tool's JSON, else its lines after the first are the options.
 */
export function questionOf(message: Pick<ChatMessage, 'content' | 'questions'>): { text: string; options: string[] } {
  const first = ((message.questions ?? parsedQuestions(message.content))?.[0] ?? null) as Question | null
  if (first)
    return { text: first.question || message.content, options: (first.options ?? []).map((o) => o.label ?? '') }
  const lines = message.content.split('\n')
  return { text: lines[0] ?? '', options: lines.slice(1).filter((l) => l.trim() !== '') }
}

export const cutText = (text: string, limit: number) => (text.length > limit ? `${text.slice(0, limit)}...` : text)

export const cliLabel = agentCliLabel

/** A typed native command ("/checkpoint", "/status", "/diff"), or null for a prompt. */
export function nativeCommandOf(prompt: string): string | null {
  const match = /^\/(checkpoint|status|diff)\s*$/.exec(prompt.trim())
  return match ? match[1]! : null
}

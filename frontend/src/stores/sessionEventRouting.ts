// How one "session-event" reaches the chat that owns its session: the routing every kind of chat
// shares, and the workstream's and the scratch session's share of it. Owners are handed in as sinks,
// so the routing runs (and is tested) without the stores behind them.
import type { SessionEvent } from '../shell/answers'
import type { ChatMessage } from '../shell/db/workstreamMessages'
import type { WorkstreamStatus } from '../shell/db/workstreams'
import type { LearningAction } from './learning'

export type AgentStatus = 'running' | 'complete' | 'error'

const EXITED = 'exited:'
const RESULT = 'result:'
/** What the chat says of a run the user stopped. */
export const STOPPED = 'Stopped'

/**
 * The exit code of an "exited:" content: the text after the first ":" up to a next ":", as a
 * base-10 integer; -1 when it is missing or no number. Only 0 is success.
 */
export function exitCodeOf(content: string): number {
  const code = content
    .slice(content.indexOf(':') + 1)
    .split(':')[0]!
    .trim()
  return /^[+-]?\d+$/.test(code) ? Number.parseInt(code, 10) : -1
}

/**
 * The status a session's event moves it to, or null. The back end reports a failed run's exit as
 * an "error" event, so "exited:" counts whatever the event's kind.
 */
export function statusFromEvent(event: Pick<SessionEvent, 'eventType' | 'content'>): AgentStatus | null {
  if (event.content.startsWith(EXITED)) return exitCodeOf(event.content) === 0 ? 'complete' : 'error'
  if (event.eventType === 'status' && event.content === 'started') return 'running'
  return null
}

/** A path shown relative to its owner's folder when it lies inside it. */
export function shortenPath(path: string, root: string | undefined): string {
  if (!root || !path.startsWith(root)) return path
  const rest = path.slice(root.length)
  // "/home/ann" is no folder of "/home/anna/x".
  if (root.endsWith('/')) return rest
  return rest.startsWith('/') ? rest.slice(1) : rest === '' ? rest : path
}

interface Question {
  question: string
  options: { label: string; description: string }[]
}

const text = (value: unknown) => (typeof value === 'string' ? value : '')

/** The chat message of a tool call: "AskUserQuestion" with readable JSON becomes a question. */
export function toolMessage(event: Pick<SessionEvent, 'content' | 'toolName'>): ChatMessage {
  if (event.toolName === 'AskUserQuestion') {
    try {
      const parsed = JSON.parse(event.content) as { questions?: unknown }
      const list = Array.isArray(parsed?.questions) ? parsed.questions : []
      const questions: Question[] = list.map((q: Record<string, unknown> | null) => ({
        question: text(q?.question),
        options: (Array.isArray(q?.options) ? q.options : []).map((o: Record<string, unknown> | null) => ({
          label: text(o?.label),
          description: text(o?.description),
        })),
      }))
      return { type: 'question', content: event.content, toolName: 'AskUserQuestion', questions }
    } catch {
      return { type: 'tool', content: event.content, toolName: 'AskUserQuestion' }
    }
  }
  return { type: 'tool', content: event.content, toolName: event.toolName || event.content }
}

/** What the router needs of a workstream and of the store that keeps its chat. */
export interface WorkstreamOwner {
  id: string
  worktreePath?: string
  identityId?: string
}

export interface WorkstreamSink {
  /** The first workstream, in list order, whose current session is this one. */
  ownerOf(sessionId: string): WorkstreamOwner | undefined
  appendThinking(id: string, text: string): void
  /** Turns the thinking text so far into a thinking message. */
  clearThinking(id: string): void
  appendText(id: string, text: string): void
  addMessage(id: string, message: ChatMessage): void
  pushActivity(id: string, action: string): void
  setStatus(id: string, status: WorkstreamStatus): void
  /** Whether the user stopped this session's run: its exit then reads as the stop. */
  wasStopped?(sessionId: string): boolean
  /**
   * The workstream whose run the user stopped: the stop forgets the session before its exit, which
   * may be handled a frame later, arrives.
   */
  ownerOfStopped?(sessionId: string): WorkstreamOwner | undefined
  /** Learning mode's share: the workstream's actions, and the end of its run. */
  queueAction?(id: string, identityId: string, action: LearningAction): void
  flushActions?(id: string, identityId: string | undefined): void
}

/** One conversation as the shared routine sees it; the owner is already bound. */
export interface ChatEventTarget {
  appendThinking(text: string): void
  /** Turns the thinking text so far into a thinking message. */
  clearThinking(): void
  appendText(text: string): void
  addMessage(message: ChatMessage): void
  /** The path a file change shows; undefined leaves the message without one. */
  shownPath(path: string | null | undefined): string | undefined
  /** The run ended ("exited:"); `ok` when its exit code is 0. */
  exited(ok: boolean, event: SessionEvent): void
  started?(): void
  /** A turn's "result:" text. */
  result?(text: string): void
  /** Owner-specific follow-ups once the message is in the chat. */
  toolCalled?(event: SessionEvent): void
  fileChanged?(event: SessionEvent, shown: string | undefined): void
  failed?(): void
}

/** The routing every kind of chat shares: one event into the chat of its (found) owner. */
export function routeChatEvent(event: SessionEvent, target: ChatEventTarget): void {
  if (event.content.startsWith(EXITED)) {
    target.exited(exitCodeOf(event.content) === 0, event)
    return
  }
  switch (event.eventType) {
    case 'thinking':
      target.appendThinking(event.content)
      break
    case 'output':
      target.clearThinking()
      target.appendText(event.content)
      break
    case 'tool_call':
      target.clearThinking()
      target.addMessage(toolMessage(event))
      target.toolCalled?.(event)
      break
    case 'file_change': {
      const shown = target.shownPath(event.filePath)
      target.addMessage({
        type: 'file_change',
        content: event.content,
        ...(shown !== undefined ? { filePath: shown } : {}),
        ...(event.diff ? { diff: event.diff } : {}),
      })
      target.fileChanged?.(event, shown)
      break
    }
    case 'error':
      target.addMessage({ type: 'error', content: event.content })
      target.failed?.()
      break
    case 'status':
      if (event.content === 'started') target.started?.()
      else if (event.content.startsWith(RESULT)) target.result?.(event.content.slice(RESULT.length).trim())
      break
  }
}

/** Hands one event to the workstream that owns its session; answers whether one did. */
export function routeToWorkstream(event: SessionEvent, sink: WorkstreamSink): boolean {
  const owner =
    sink.ownerOf(event.sessionId) ??
    (event.content.startsWith(EXITED) ? sink.ownerOfStopped?.(event.sessionId) : undefined)
  if (!owner) return false
  const id = owner.id
  const queue = (action: LearningAction) => {
    if (owner.identityId) sink.queueAction?.(id, owner.identityId, action)
  }
  routeChatEvent(event, {
    appendThinking: (text) => sink.appendThinking(id, text),
    clearThinking: () => sink.clearThinking(id),
    appendText: (text) => sink.appendText(id, text),
    addMessage: (message) => sink.addMessage(id, message),
    shownPath: (path) => shortenPath(path ?? '', owner.worktreePath),
    exited: (ok) => {
      sink.clearThinking(id)
      if (sink.wasStopped?.(event.sessionId)) {
        sink.addMessage(id, { type: 'status', content: STOPPED })
        sink.flushActions?.(id, owner.identityId)
        return
      }
      // A failed exit that comes as an error is also shown as one, so the chat says the run failed.
      if (event.eventType === 'error') {
        sink.addMessage(id, { type: 'error', content: event.content })
        sink.pushActivity(id, 'Error occurred')
      }
      sink.setStatus(id, ok ? 'complete' : 'error')
      sink.pushActivity(id, ok ? 'Completed' : 'Exited with error')
      sink.flushActions?.(id, owner.identityId)
    },
    started: () => sink.setStatus(id, 'active'),
    result: (text) => {
      sink.addMessage(id, { type: 'status', content: text })
      sink.clearThinking(id)
      sink.setStatus(id, 'complete')
    },
    toolCalled: (e) => {
      sink.pushActivity(id, `Used ${e.toolName || 'tool'}`)
      queue({
        eventType: 'tool_call',
        content: e.content.slice(0, 300),
        ...(e.toolName ? { toolName: e.toolName } : {}),
        timestamp: e.timestamp,
      })
    },
    fileChanged: (e, shown) => {
      const path = e.filePath ?? ''
      sink.pushActivity(id, e.content && path ? `${e.content} ${path}` : path || e.content || 'file')
      queue({ eventType: 'file_change', content: e.content, filePath: shown || path, timestamp: e.timestamp })
    },
    failed: () => sink.pushActivity(id, 'Error occurred'),
  })
  return true
}

/** What the router needs of the scratch store. */
export interface ScratchSink {
  ownerOf(sessionId: string): string | undefined
  appendThinking(id: string, text: string): void
  clearThinking(id: string): void
  appendText(id: string, text: string): void
  addMessage(id: string, message: ChatMessage): void
  updateStatus(id: string, status: 'complete' | 'error'): void
}

/** Hands one event to the scratch session that owns its session; answers whether one did. */
export function routeToScratch(event: SessionEvent, sink: ScratchSink): boolean {
  const id = sink.ownerOf(event.sessionId)
  if (!id) return false
  routeChatEvent(event, {
    appendThinking: (text) => sink.appendThinking(id, text),
    clearThinking: () => sink.clearThinking(id),
    appendText: (text) => sink.appendText(id, text),
    addMessage: (message) => sink.addMessage(id, message),
    shownPath: (path) => path || undefined,
    exited: (ok) => {
      sink.clearThinking(id)
      if (event.eventType === 'error') sink.addMessage(id, { type: 'error', content: event.content })
      sink.updateStatus(id, ok ? 'complete' : 'error')
    },
    result: (text) => {
      // As in a workstream: the turn's reasoning comes before its result.
      sink.clearThinking(id)
      sink.addMessage(id, { type: 'status', content: text })
    },
  })
  return true
}

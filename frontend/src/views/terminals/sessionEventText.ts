// How a chat-mode terminal writes a headless agent's session events, and how it edits the line the
// user types before sending it.
import type { SessionEvent } from '../../stores/agents'

const ESC = '\x1b['
const RESET = `${ESC}0m`
const style = (codes: string, text: string) => `${ESC}${codes}m${text}${RESET}`
export const grey = (text: string) => style('90', text)
const crlf = (text: string) => text.replace(/\r?\n/g, '\r\n')
const EXITED = 'exited:'
const DIFF_LINES = 5

export interface EventTextState {
  thinking: boolean
}

function diffLines(diff: string | null | undefined): string {
  if (!diff) return ''
  try {
    const parsed = JSON.parse(diff) as { old?: unknown; new?: unknown }
    const lines = (value: unknown) => (typeof value === 'string' ? value.split('\n').slice(0, DIFF_LINES) : [])
    return [
      ...lines(parsed.old).map((line) => `  - ${style('2;31', line)}\r\n`),
      ...lines(parsed.new).map((line) => `  + ${style('2;32', line)}\r\n`),
    ].join('')
  } catch {
    return ''
  }
}

/**
 * The terminal text of one event; `state` carries whether a thinking block is open. `stopped`: the
 * user stopped the run, so its exit is no failure.
 */
export function eventText(event: SessionEvent, state: EventTextState, stopped = false): string {
  const exited = event.content.startsWith(EXITED)
  const closes = exited || ['output', 'tool_call', 'file_change', 'error'].includes(event.eventType)
  let out = ''
  if (closes && state.thinking) {
    out += `${RESET}\r\n`
    state.thinking = false
  }
  if (exited) {
    const code = event.content.slice(EXITED.length).trim()
    if (code === '0') out += `\r\n${style('1;32', 'Session complete')}`
    else out += stopped ? `\r\n${style('1;33', 'Stopped')}` : `\r\n${style('1;31', `Exited with code ${code}`)}`
    return `${out}\r\n${grey('Type a follow-up or switch to Chat...')}\r\n`
  }
  switch (event.eventType) {
    case 'thinking':
      if (!state.thinking) {
        out += `\r\n${ESC}2;3m`
        state.thinking = true
      }
      return out + crlf(event.content)
    case 'output':
      return out + crlf(event.content)
    case 'tool_call':
      return `${out}\r\n${style('1;36', event.toolName || 'Tool')}${event.content ? `  ${style('2', crlf(event.content))}` : ''}\r\n`
    case 'file_change':
      return `${out}\r\n${style('1;33', event.content || 'Edit')}  ${event.filePath ?? ''}\r\n${diffLines(event.diff)}`
    case 'error':
      return `${out}\r\n${style('1;31', 'Error')} ${style('31', crlf(event.content))}\r\n`
    case 'status':
      if (event.content === 'started') return `${out}${style('1;32', 'Agent started')}\r\n`
      if (event.content.startsWith('result:'))
        return `${out}${style('2;34', event.content.slice('result:'.length).trim())}\r\n`
      return out
  }
  return out
}

/** The line the user types in a chat-mode terminal, edited locally and sent whole. */
export class LineEditor {
  private line = ''

  /** Feeds typed data; answers what to echo and what to send to the session. */
  feed(data: string): { echo: string; send: string[] } {
    let echo = ''
    const send: string[] = []
    for (const ch of data) {
      const code = ch.codePointAt(0)!
      if (ch === '\r' || ch === '\n') {
        if (this.line === '') continue
        echo += '\r\n'
        send.push(`${this.line}\n`)
        this.line = ''
      } else if (code === 127) {
        if (this.line === '') continue
        this.line = [...this.line].slice(0, -1).join('')
        echo += '\b \b'
      } else if (code === 3) {
        send.push('\x03')
        this.line = ''
        echo += '^C\r\n'
      } else if (code >= 32) {
        this.line += ch
        echo += style('35', ch)
      }
    }
    return { echo, send }
  }
}
